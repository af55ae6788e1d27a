#include "host/lib/gui/RealSpinBox.h"

#include <QLocale>

namespace Kestrion
{
RealSpinBox::RealSpinBox(QWidget* parent)
	: QDoubleSpinBox(parent)
{
	QLocale ungrouped;
	ungrouped.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
	setLocale(ungrouped);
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
	const QChar point = locale().decimalPoint();
	if (point != QLatin1Char('.'))
		text.replace(QLatin1Char('.'), point);
	return text;
}
}
