#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace Kestrion::LocaleNumber
{
/// The user's locale without digit grouping: where a point groups thousands, "0.125" typed with
/// a decimal point must not read as 125, and no value is shown with a separator that reads so.
QLocale ungrouped();

/// The text with every point made the locale's decimal sign, so that a point typed as one reads
/// as one in every locale.
QString withLocalePoint(QString text, const QLocale& locale);

/// A finite number as the user types it: in `ungrouped()`, a point also taken as the decimal
/// sign. Empty for anything else, digit grouping of any locale included ("1,000" is 1 where a
/// comma marks decimals and no number where it groups thousands).
std::optional<double> read(const QString& text);
}
