/*
 * Hands the text to `write_all` for standard output and returns its error.
 */
#include "program_text.hpp"

#include "console.hpp"

namespace pelmora::platform {

std::error_code show_program_text(std::string_view utf8, std::string_view /*title*/)
{
    return write_all(StdStream::Output, utf8);
}

} // namespace pelmora::platform
