// What both trashes share: the causes of a refusal that the system has no
// name of its own for.

#include "trash.hpp"

namespace pelmora::platform {

namespace {

class TrashCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "trash"; }
    [[nodiscard]] std::string message(int value) const override
    {
        switch (static_cast<TrashRefusal>(value)) {
        case TrashRefusal::NoBin: return "the Recycle Bin does not answer";
        case TrashRefusal::DeletesAtOnce: return "the Recycle Bin deletes files at once";
        case TrashRefusal::TooLarge: return "larger than the Recycle Bin";
        case TrashRefusal::NotKept: return "not kept by the Recycle Bin";
        }
        return "refused by the trash";
    }
};

} // namespace

const std::error_category& trash_category() noexcept
{
    static const TrashCategory category;
    return category;
}

} // namespace pelmora::platform
