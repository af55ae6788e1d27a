#pragma once

#include <QLocale>

namespace Kestrion::Test
{
/// Makes German, where a point groups thousands and a comma marks decimals, Qt's default locale
/// for a scope.
struct QtGermanLocale
{
	QtGermanLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
	~QtGermanLocale() { QLocale::setDefault(QLocale::c()); }
	QtGermanLocale(const QtGermanLocale&) = delete;
	QtGermanLocale& operator=(const QtGermanLocale&) = delete;
};
}
