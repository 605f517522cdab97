#pragma once
// Paths to and from Qt text without a narrow code page on the way: UTF-16
// on Windows, the file system's own encoding elsewhere. Overloads on the
// native string type pick the right one at compile time.

#include <QFile>
#include <QString>

#include <filesystem>
#include <string>

namespace pelmora {

namespace qt_paths_detail {

inline QString from_native(const std::wstring& native)
{
    return QString::fromStdWString(native);
}

inline QString from_native(const std::string& native)
{
    return QFile::decodeName(QByteArray(native.data(), static_cast<qsizetype>(native.size())));
}

inline void to_native(const QString& text, std::wstring& native)
{
    native = text.toStdWString();
}

inline void to_native(const QString& text, std::string& native)
{
    const QByteArray bytes = QFile::encodeName(text);
    native.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace qt_paths_detail

inline QString to_qstring(const std::filesystem::path& path)
{
    return qt_paths_detail::from_native(path.native());
}

inline std::filesystem::path path_from_qstring(const QString& text)
{
    std::filesystem::path::string_type native;
    qt_paths_detail::to_native(text, native);
    return std::filesystem::path(std::move(native));
}

} // namespace pelmora
