# bash completion for portainerctl

_portainerctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} option=${COMP_WORDS[COMP_CWORD - 1]} prefix=

  # "--option=value": readline splits the word at "=" (COMP_WORDBREAKS), so the value is a word
  # of its own, or the word is the "=" itself; with "=" taken out of the breaks the word holds
  # both, and each completion must keep the "--option=" in front.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $option == = ]] && ((COMP_CWORD >= 2)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    option=${cur%%=*}
    prefix=$option=
    cur=${cur#*=}
  fi

  local actions="create_stack delete_stack stop_stack start_stack restart_service update_service
    update_containers list_stacks update_stack secrets print_all_data list_endpoints list_containers
    stop_containers start_containers refresh_environment refresh_status update_status"
  local options="-h --help -b --base -t --site -e --endpoint-id -i --service-id -s --stack
    -a --action -Z --autostart -u --update -D --debug -L --launcher -g --gpu --timeout
    -m --deploy-mode -w --stack-mode -E --excluded --version --json --yes --dry-run --check --wait --rollback"

  local values
  case $option in
    -a | --action) values=$actions ;;
    -t | --site) values="portainer port" ;;
    -m | --deploy-mode) values="git upload file" ;;
    -w | --stack-mode) values="swarm compose" ;;
    -b | --base | -e | --endpoint-id | -i | --service-id | -s | --stack | --timeout | -E | --excluded)
      return
      ;;
    *)
      if [[ -z $prefix && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
      fi
      return
      ;;
  esac
  COMPREPLY=($(compgen -P "$prefix" -W "$values" -- "$cur"))
}

complete -F _portainerctl portainerctl
