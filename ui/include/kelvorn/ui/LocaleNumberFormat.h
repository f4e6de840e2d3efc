#pragma once
// The window's one number format: the user's locale (decimal separator, minus sign, digits), shortest
// form of at most 15 significant digits, never a group separator.

#include <QLocale>

#include "kelvorn/ui/NumberFormat.h"

namespace kelvorn::ui {

class LocaleNumberFormat final : public INumberFormat {
public:
    // The default locale of the process, read once here.
    LocaleNumberFormat();
    explicit LocaleNumberFormat(const QLocale& locale);

    std::string Number(double value) const override;
    std::string Integer(std::int64_t value) const override;
    std::string Error(const evaluation::FourDecimal& error) const override;

private:
    QLocale Locale_;
};

}  // namespace kelvorn::ui
