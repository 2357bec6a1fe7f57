#pragma once
// Names the cases of a parameterised table by their name field, so that a
// failing case reads as its name.
#include <gtest/gtest.h>

#include <string>

namespace zarn::test {

struct ByName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& p) const
    {
        return p.param.name;
    }
};

} // namespace zarn::test
