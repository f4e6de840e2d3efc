#pragma once
// Texts handed to the toolkit.

#include <QString>

#include <string_view>

namespace kelvorn::ui {

inline QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The toolkit's text widgets break lines at "\n" alone.
inline QString ToToolkitLines(std::string_view text) {
    QString converted = FromUtf8(text);
    converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    converted.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return converted;
}

}  // namespace kelvorn::ui
