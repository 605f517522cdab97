// Windows side of the platform layer.

#include "platform/fs.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>

namespace pelmora::platform {

std::filesystem::path path_from_utf8(std::string_view utf8)
{
    if (utf8.empty()) {
        return {};
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return std::filesystem::path(std::move(wide));
}

std::string to_utf8(PathView native)
{
    // Encoded by hand rather than with WideCharToMultiByte, which would turn
    // every lone surrogate into the same U+FFFD and so merge distinct names.
    std::string out;
    out.reserve(native.size() * 3);
    for (std::size_t i = 0; i < native.size(); ++i) {
        char32_t c = native[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < native.size() && native[i + 1] >= 0xDC00 &&
            native[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(native[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

bool is_dot_or_dot_dot(const wchar_t* name) noexcept
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

void fill_entry(const WIN32_FIND_DATAW& data, DirEntry& entry)
{
    entry.name.assign(data.cFileName);
    entry.attributes = data.dwFileAttributes;
    const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool symlink = reparse && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.type = EntryType::Directory;
    } else if (symlink) {
        entry.type = EntryType::Symlink;
    } else {
        entry.type = EntryType::Regular;
    }
    entry.is_symlink = symlink;
}

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

} // namespace

void DirectoryListing::open(const std::filesystem::path& dir, std::error_code& ec)
{
    close();
    ec.clear();
    auto data = std::make_unique<WIN32_FIND_DATAW>();
    const std::filesystem::path pattern = dir / L"*";
    HANDLE handle = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, data.get(), FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            // An empty root folder has no entries at all: not a failure.
            handle_ = nullptr;
            first_pending_ = false;
            dir_ = dir;
            find_data_ = data.release();
            return;
        }
        ec.assign(static_cast<int>(error), std::system_category());
        return;
    }
    handle_ = handle;
    find_data_ = data.release();
    first_pending_ = true;
    dir_ = dir;
}

bool DirectoryListing::next(DirEntry& entry, std::error_code& ec)
{
    ec.clear();
    auto* data = static_cast<WIN32_FIND_DATAW*>(find_data_);
    if (handle_ == nullptr) {
        return false;
    }
    for (;;) {
        if (first_pending_) {
            first_pending_ = false;
        } else if (!::FindNextFileW(static_cast<HANDLE>(handle_), data)) {
            if (::GetLastError() != ERROR_NO_MORE_FILES) {
                ec = last_error();
            }
            return false;
        }
        if (is_dot_or_dot_dot(data->cFileName)) {
            continue;
        }
        fill_entry(*data, entry);
        return true;
    }
}

void DirectoryListing::close() noexcept
{
    if (handle_ != nullptr) {
        ::FindClose(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
    delete static_cast<WIN32_FIND_DATAW*>(find_data_);
    find_data_ = nullptr;
    first_pending_ = false;
}

} // namespace pelmora::platform
