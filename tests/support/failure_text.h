#pragma once

// Checks of the exact text a failing call reports.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace mirast::testing {

// What `action` failed with, or "no failure". Only an `Exception` is caught:
// a failure of another kind escapes and fails the test.
template <class Exception = std::exception> std::string failureText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& error) {
        return error.what();
    }
    return "no failure";
}

// Expects `call` to fail with an `Exception` whose message is `text`.
template <class Exception> void expectFailure(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no failure, expected " << text;
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), text);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type: " << e.what();
    }
}

} // namespace mirast::testing
