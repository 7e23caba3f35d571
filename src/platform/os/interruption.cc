#include "platform/os/interruption.h"

#include <atomic>

namespace pctl {
namespace {

std::atomic<bool> interrupted{false};

}  // namespace

void note_interruption() { interrupted.store(true); }

bool interruption_noted() { return interrupted.load(); }

void forget_interruption() { interrupted.store(false); }

}  // namespace pctl
