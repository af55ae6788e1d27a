#pragma once

#include <QDoubleSpinBox>

namespace Kestrion
{
/// A spin box of real numbers in the user's locale without digit grouping, which also takes a
/// point as the decimal sign where the locale's is another, as the matrix fields do: where a point
/// groups thousands, a plain spin box drops it from a typed "0.125" and takes 125.
class RealSpinBox : public QDoubleSpinBox
{
public:
	explicit RealSpinBox(QWidget* parent = nullptr);

	QValidator::State validate(QString& text, int& position) const override;
	double valueFromText(const QString& text) const override;

private:
	QString& withLocalePoint(QString& text) const;
};
}
