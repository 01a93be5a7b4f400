#pragma once
// Parameterised cases named by their `name` member.

#include <gtest/gtest.h>

#include <string>

namespace montaro::media::testing {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

}  // namespace montaro::media::testing
