/*
 * Reads typed numbers in the user's locale, with points first turned into its decimal sign and
 * digit grouping refused.
 */
#include "host/lib/gui/LocaleNumber.h"

#include <cmath>

namespace Kestrion::LocaleNumber
{
QLocale ungrouped()
{
	QLocale locale;
	locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
	return locale;
}

QString withLocalePoint(QString text, const QLocale& locale)
{
	const QChar point = locale.decimalPoint();
	if (point != QLatin1Char('.'))
		text.replace(QLatin1Char('.'), point);
	return text;
}

std::optional<double> read(const QString& text)
{
	const QLocale locale = ungrouped();
	bool ok = false;
	const double value = locale.toDouble(withLocalePoint(text.trimmed(), locale), &ok);
	// The conversion also accepts infinity and not-a-number texts, which callers must not receive
	// as values.
	if (!ok || !std::isfinite(value))
		return std::nullopt;
	return value;
}
}
