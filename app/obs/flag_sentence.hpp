#pragma once
// The failure side of a flag operation's answer: a sentence for the user, not an error chain.

#include <string>
#include <utility>

#include "base/result.hpp"

namespace montaro::obs {

inline base::Failure<std::string> refusal(std::string sentence) { return {std::move(sentence)}; }

}  // namespace montaro::obs
