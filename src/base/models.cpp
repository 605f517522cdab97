/*
 * Forwards label lookups to `messages::log_label`; an exception escaping it would terminate the
 * program.
 */
#include "models.hpp"

#include "messages.hpp"

namespace pelmora {

std::string_view label(LogType type) noexcept
{
    return messages::log_label(type);
}

} // namespace pelmora
