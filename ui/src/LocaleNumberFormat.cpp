/*
 * Turns numbers into UTF-8 text in a locale's style, without group separators. Doubles and
 * integers go through QLocale, while a FourDecimal's own text is translated character by
 * character.
 */
#include "kelvorn/ui/LocaleNumberFormat.h"

#include <QString>

namespace kelvorn::ui {
namespace {

// Only digits, '.' and '-' come from the error's text; the locale gets its own digits, separator and
// minus sign without the value ever passing through a double.
QString Localize(std::string_view plain, const QLocale& locale) {
    const QString zero = locale.zeroDigit();
    // Read as a code point, because a zero digit outside the 16-bit range takes two QChars; an
    // empty one falls back to '0'.
    const char32_t zeroCode = zero.isEmpty() ? U'0' : zero.toUcs4().value(0, U'0');
    QString text;
    for (const char c : plain) {
        if (c >= '0' && c <= '9') {
            // Unicode keeps a script's decimal digits consecutive: with zero at U+0660, '7'
            // becomes U+0667.
            const char32_t digit = zeroCode + static_cast<char32_t>(c - '0');
            text += QString::fromUcs4(&digit, 1);
        } else if (c == '.') {
            text += locale.decimalPoint();
        } else if (c == '-') {
            text += locale.negativeSign();
        } else {
            text += QLatin1Char(c);
        }
    }
    return text;
}

QLocale WithoutGroups(QLocale locale) {
    // Joined to the options already set, so the locale's other settings survive.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

}  // namespace

LocaleNumberFormat::LocaleNumberFormat() : LocaleNumberFormat(QLocale()) {}

LocaleNumberFormat::LocaleNumberFormat(const QLocale& locale) : Locale_(WithoutGroups(locale)) {}

std::string LocaleNumberFormat::Number(double value) const {
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads as 0.3.
    return Locale_.toString(value, 'g', 15).toStdString();
}

std::string LocaleNumberFormat::Integer(std::int64_t value) const {
    return Locale_.toString(static_cast<qlonglong>(value)).toStdString();
}

std::string LocaleNumberFormat::Error(const evaluation::FourDecimal& error) const {
    return Localize(error.Text(evaluation::FourDecimal::Zeros::Drop), Locale_).toStdString();
}

}  // namespace kelvorn::ui
