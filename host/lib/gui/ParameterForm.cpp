/*
 * Lists the visible parameters of a configurable as line edits and carries text both ways inside a
 * Properties block. `valueText` has a parameter write itself into such a block, and `apply` hands
 * the parameter one that holds just the edited key. If the form survives an edit, all lines are
 * refreshed, so refused text disappears and side effects on other parameters show up.
 */
#include "host/lib/gui/ParameterForm.h"

#include "host/core/Configurable.h"
#include "host/core/ParameterBase.h"
#include "host/core/Properties.h"
#include "host/lib/gui/QtHelpers.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>

namespace Kestrion
{
namespace
{
QString valueText(const ParameterBase& parameter)
{
	Properties properties;
	parameter.configuration(&properties);
	return QString::fromStdString(properties.paramText(parameter.name()).value_or(std::string()));
}
}

ParameterForm::ParameterForm(Configurable& configurable, QWidget* parent)
	: QWidget(parent)
	, m_configurable(configurable)
{
	auto* layout = new QFormLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	for (ParameterBase* parameter : m_configurable.parameters())
	{
		if (const std::string hidden = parameter->attribute("hidden"); hidden == "true" || hidden == "1")
			continue;
		const std::string key = parameter->name();
		auto* edit = new QLineEdit(this);
		edit->setObjectName(QString::fromStdString("parameter:" + key));
		if (parameter->hasAttribute("tooltip"))
			edit->setToolTip(QString::fromStdString(parameter->attribute("tooltip")));
		const std::string label = parameter->label().empty() ? key : parameter->label();
		layout->addRow(QString::fromStdString(label), edit);
		connect(edit, &QLineEdit::editingFinished, this, [this, key, edit] { apply(key, edit->text()); });
		m_editors.emplace_back(key, edit);
	}
	refresh();
}

ParameterForm::~ParameterForm()
{
	// The lines are destroyed by the QWidget base, after `m_editors` is gone, so a late signal
	// from one of them must no longer reach `apply`.
	QtHelpers::disconnectDescendants(*this);
	if (m_applying)
		QtHelpers::deferChildWidgetDeletion(*this);
}

void ParameterForm::refresh()
{
	// Parameters are looked up by key each time; a line whose parameter no longer exists keeps its
	// last text.
	for (const auto& [key, edit] : m_editors)
		if (const ParameterBase* parameter = m_configurable.parameter(key))
			edit->setText(valueText(*parameter));
}

QLineEdit* ParameterForm::editor(const std::string& key) const
{
	for (const auto& [editorKey, edit] : m_editors)
		if (editorKey == key)
			return edit;
	return nullptr;
}

void ParameterForm::apply(const std::string& key, const QString& text)
{
	if (ParameterBase* parameter = m_configurable.parameter(key))
	{
		Properties properties;
		properties.setParamText(key, text.toStdString());
		// A receiver of the change may delete the form.
		const QPointer<ParameterForm> alive(this);
		// A count rather than a flag, since a receiver may finish another edit while this one is
		// still being applied.
		++m_applying;
		parameter->configure(&properties);
		if (!alive)
			return;
		--m_applying;
	}
	refresh();
}
}
