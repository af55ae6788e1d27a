/*
 * Puts the locale's decimal sign into the text before the base class sees it, in validation and
 * conversion alike, so that both judge the same number; `valueFromText` does so on a copy.
 */
#include "host/lib/gui/RealSpinBox.h"

#include "host/lib/gui/LocaleNumber.h"

namespace Kestrion
{
RealSpinBox::RealSpinBox(QWidget* parent)
	: QDoubleSpinBox(parent)
{
	setLocale(LocaleNumber::ungrouped());
}

QValidator::State RealSpinBox::validate(QString& text, int& position) const
{
	return QDoubleSpinBox::validate(withLocalePoint(text), position);
}

double RealSpinBox::valueFromText(const QString& text) const
{
	QString copy = text;
	return QDoubleSpinBox::valueFromText(withLocalePoint(copy));
}

QString& RealSpinBox::withLocalePoint(QString& text) const
{
	return text = LocaleNumber::withLocalePoint(text, locale());
}
}
