#pragma once

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class QLineEdit;

namespace Kestrion
{
class Configurable;

/// One line of text per registered parameter of a configurable (hidden ones left out), in
/// registration order. A finished edit is read by the parameter itself; a text it cannot read
/// leaves the value as it was and the line shows it again.
class ParameterForm : public QWidget
{
public:
	explicit ParameterForm(Configurable& configurable, QWidget* parent = nullptr);
	~ParameterForm() override;

	/// Shows the current values.
	void refresh();
	/// The line of that parameter key; null when the form has none.
	QLineEdit* editor(const std::string& key) const;

private:
	void apply(const std::string& key, const QString& text);

	Configurable& m_configurable;
	std::vector<std::pair<std::string, QLineEdit*>> m_editors;
	/// Edits being applied: a receiver of the change that deletes the form must leave it the lines.
	int m_applying = 0;
};
}
