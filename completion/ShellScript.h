#pragma once
// Shell completion scripts written from a program's completion model.
#include <string>

#include "completion/CompletionModel.h"

namespace completion {

std::string BashScript(const Program& program);
std::string ZshScript(const Program& program);
std::string FishScript(const Program& program);

}  // namespace completion
