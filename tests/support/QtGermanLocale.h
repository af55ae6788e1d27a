#pragma once

#include <QLocale>

namespace Kestrion::Test
{
/// Makes the locale Qt's default for a scope; the C locale is the default again after it.
struct QtDefaultLocale
{
	explicit QtDefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
	~QtDefaultLocale() { QLocale::setDefault(QLocale::c()); }
	QtDefaultLocale(const QtDefaultLocale&) = delete;
	QtDefaultLocale& operator=(const QtDefaultLocale&) = delete;
};

/// Makes German, where a point groups thousands and a comma marks decimals, Qt's default locale
/// for a scope.
struct QtGermanLocale : QtDefaultLocale
{
	QtGermanLocale()
		: QtDefaultLocale(QLocale(QLocale::German, QLocale::Germany))
	{
	}
};
}
