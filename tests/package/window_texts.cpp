// What another program's windows show, and a hand on their buttons: the
// installer tests' eyes and fingers under Wine.
//
//   window_texts texts PREFIX       every visible window whose title begins
//                                   with PREFIX, then each visible control in
//                                   it, a line each: CLASS<TAB>ID<TAB>CHECKED
//                                   <TAB>TEXT (the window's class "window")
//   window_texts click PREFIX ID    presses the visible, enabled control
//                                   numbered ID in such a window
//   window_texts held NAME          status 0 while a mutex NAME exists
//
// Texts are written as UTF-8, their line breaks as blanks. Status 1 when no
// such window or control is there, 2 on wrong arguments.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring text_of(HWND window)
{
    // Asked of the control itself, as another process's text is not kept
    // by the system for every kind of control.
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                               2000, &copied)) {
        return {};
    }
    text.resize(static_cast<std::size_t>(copied));
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n' || c == L'\t') {
            c = L' ';
        }
    }
    return text;
}

void write_line(const std::wstring& line)
{
    const std::wstring with_end = line + L"\n";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, with_end.data(), static_cast<int>(with_end.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, with_end.data(), static_cast<int>(with_end.size()), utf8.data(), size, nullptr,
                          nullptr);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

struct Search {
    std::wstring prefix;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_top_level(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    if (::IsWindowVisible(window) && text_of(window).rfind(search->prefix, 0) == 0) {
        search->found.push_back(window);
    }
    return TRUE;
}

BOOL CALLBACK collect_child(HWND window, LPARAM context)
{
    if (::IsWindowVisible(window)) {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    }
    return TRUE;
}

std::vector<HWND> windows_titled(const std::wstring& prefix)
{
    Search search{prefix, {}};
    ::EnumWindows(collect_top_level, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> controls_of(HWND window)
{
    std::vector<HWND> controls;
    ::EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&controls));
    return controls;
}

std::wstring class_of(HWND window)
{
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    return name;
}

int print_texts(const std::wstring& prefix)
{
    const std::vector<HWND> windows = windows_titled(prefix);
    for (HWND window : windows) {
        write_line(L"window\t0\t-\t" + text_of(window));
        for (HWND control : controls_of(window)) {
            const bool button = class_of(control) == L"Button";
            const LRESULT check = button ? ::SendMessageW(control, BM_GETCHECK, 0, 0) : 0;
            write_line(class_of(control) + L"\t" + std::to_wstring(::GetDlgCtrlID(control)) + L"\t" +
                       (check == BST_CHECKED ? L"checked" : L"-") + L"\t" + text_of(control));
        }
    }
    return windows.empty() ? 1 : 0;
}

int click(const std::wstring& prefix, int id)
{
    for (HWND window : windows_titled(prefix)) {
        for (HWND control : controls_of(window)) {
            if (::GetDlgCtrlID(control) == id && ::IsWindowEnabled(control)) {
                ::PostMessageW(control, BM_CLICK, 0, 0);
                return 0;
            }
        }
    }
    return 1;
}

int held(const std::wstring& name)
{
    HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex != nullptr) {
        ::CloseHandle(mutex);
        return 0;
    }
    return ::GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (verb == L"texts" && argc == 3) {
        return print_texts(argv[2]);
    }
    if (verb == L"click" && argc == 4) {
        return click(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
    }
    if (verb == L"held" && argc == 3) {
        return held(argv[2]);
    }
    write_line(L"usage: window_texts texts PREFIX | click PREFIX ID | held NAME");
    return 2;
}
