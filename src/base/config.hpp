#pragma once
// Compiled-in settings. Nothing reads a file, the environment or the command
// line to change them.

#include <array>
#include <string_view>

namespace pelmora {

inline constexpr std::string_view APP_TITLE = "Pelmora";

/// File-name extensions that make a file an image: lower case, leading dot
/// included. A name's extension is lower-cased before it is looked up here.
class ExtensionSet {
public:
    template <std::size_t N>
    constexpr explicit ExtensionSet(const std::array<std::string_view, N>& entries) : size_(N)
    {
        static_assert(N <= kCapacity);
        for (std::size_t i = 0; i < N; ++i) {
            entries_[i] = entries[i];
        }
    }

    [[nodiscard]] constexpr bool contains(std::string_view lowered_extension) const noexcept
    {
        for (std::size_t i = 0; i < size_; ++i) {
            if (entries_[i] == lowered_extension) {
                return true;
            }
        }
        return false;
    }

    [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
    [[nodiscard]] constexpr const std::string_view* begin() const noexcept { return entries_.data(); }
    [[nodiscard]] constexpr const std::string_view* end() const noexcept { return entries_.data() + size_; }

private:
    static constexpr std::size_t kCapacity = 16;
    std::array<std::string_view, kCapacity> entries_{};
    std::size_t size_ = 0;
};

inline constexpr ExtensionSet SUPPORTED_EXTENSIONS{std::array<std::string_view, 10>{
    ".avif", ".bmp", ".gif", ".heic", ".jpeg", ".jpg", ".png", ".tif", ".tiff", ".webp"}};

} // namespace pelmora
