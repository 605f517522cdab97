#pragma once
// A run's request made in a test as the window and pelmora-cli make one.
// Only for the tests of the run layer and above, which link it.

#include "paths.hpp"
#include "run_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

namespace pelmora::testing {

/// The request `make_run_request` makes of the two texts, read as
/// pelmora-cli reads them; a refusal fails the test, and the request then
/// holds the texts as they are.
inline RunRequest request_for(std::string_view input, std::string_view output, const RunOptions& options = {})
{
    RequestOrMessage request = make_run_request(path_from_user_text(input), path_from_user_text(output), options);
    if (const auto* message = std::get_if<std::string>(&request)) {
        ADD_FAILURE() << "refused: " << *message;
        return RunRequest{std::string(input), std::string(output), options};
    }
    return std::get<RunRequest>(std::move(request));
}

} // namespace pelmora::testing
