# bash completion for portainerctl

_portainerctl() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}

  local actions="create_stack delete_stack stop_stack start_stack restart_service update_service
    update_containers list_stacks update_stack secrets print_all_data list_endpoints list_containers
    stop_containers start_containers refresh_environment refresh_status update_status"
  local options="-h --help -b --base -t --site -e --endpoint-id -i --service-id -s --stack
    -a --action -Z --autostart -u --update -D --debug -L --launcher -g --gpu --timeout
    -m --deploy-mode -w --stack-mode -E --excluded --version --json --yes --dry-run --check"

  case $prev in
    -a | --action)
      COMPREPLY=($(compgen -W "$actions" -- "$cur"))
      return
      ;;
    -t | --site)
      COMPREPLY=($(compgen -W "portainer port" -- "$cur"))
      return
      ;;
    -m | --deploy-mode)
      COMPREPLY=($(compgen -W "git upload" -- "$cur"))
      return
      ;;
    -w | --stack-mode)
      COMPREPLY=($(compgen -W "swarm compose" -- "$cur"))
      return
      ;;
    -b | --base | -e | --endpoint-id | -i | --service-id | -s | --stack | --timeout | -E | --excluded)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}

complete -F _portainerctl portainerctl
