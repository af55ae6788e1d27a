#pragma once

#include "host/core/Configurable.h"
#include "host/core/Properties.h"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QFormLayout;
class QLabel;

namespace Kestrion
{
class SignalConnection;
}

namespace Kestrion
{
/// An editor of a `Properties` tree: one row per parameter, one group box per sub-block.
///
/// The editor of a parameter follows its type code and attributes: a check box for booleans
/// (type 2, or a "true"/"false" value), a spin box for numbers with "min" and "max" (with a slider
/// when "withSlider" is true), a drop-down for enumerations (type 8: the index into "values") and
/// choices (type 9, or "values" on a text: the name itself), a colour (type 7: RGBA numbers, with
/// a swatch that opens a colour dialog), one field per number for vectors, and a line of text for
/// everything else, file locations (type 10) included: a location is only text here. Parameters
/// with "hidden" true get no editor but are kept. Labels are the "label" attribute, else the key,
/// split at its capitals unless switched off.
///
/// `configure` loads a tree without emitting anything: a tree of the same shape (parameter
/// names, kinds and sub-blocks) only refreshes the shown values, so an edit in progress keeps
/// its editor. A user edit stores the value and emits the Qt signal `parameterChanged` with the
/// parameter's path ("block/key" inside sub-blocks), then `signalParametersChanged` (not when a
/// receiver of the first deleted the panel).
class PropertiesWidget : public QWidget, public Configurable
{
	Q_OBJECT

public:
	explicit PropertiesWidget(const Properties* properties = nullptr, QWidget* parent = nullptr);
	~PropertiesWidget() override;

	void configure(const Properties* properties) override;
	/// Merges the shown tree with its edited values into `properties`; other content stays.
	void configuration(Properties* properties) const override;
	/// The shown tree with its edited values.
	const Properties& properties() const { return m_tree; }

	/// Whether keys without label are split at their capitals ("meshAlpha" → "Mesh Alpha"); on by default.
	void setSplitCamelCase(bool split);
	bool splitCamelCase() const { return m_splitCamelCase; }
	/// "meshRenderMode" → "Mesh Render Mode"; "snake_case" stays as it is.
	static QString splitAtCapitals(const std::string& key);

	/// Shows `widget` in place of the editor of the sub-block (or parameter) `name` of the top
	/// level: `configurable` is configured with that block (or a block holding only that
	/// parameter) on every load and read back on every change it signals. The widget becomes a
	/// child of this one; a widget given before for that name is deleted. A widget deleted
	/// elsewhere leaves the place; the configurable must live as long as its widget is here.
	void setCustomWidget(const std::string& name, QWidget* widget, Configurable* configurable);

	/// The editor of a parameter by path; null when it has none. Check boxes, spin boxes and
	/// drop-downs are the Qt widgets themselves; colours and vectors are rows of `QLineEdit`s.
	QWidget* editor(const std::string& path) const;
	/// The label shown for a parameter; empty when it has none.
	QString label(const std::string& path) const;
	/// How many times the editors were built: a refresh of the same shape builds none.
	std::size_t builds() const { return m_builds; }

signals:
	void parameterChanged(const QString& name);

private:
	enum class Kind
	{
		Bool,
		Enumeration,
		Choice,
		Color,
		Ranged,
		Vector,
		Text
	};
	struct Row
	{
		std::string path;
		std::vector<std::size_t> block;  ///< sub-block indices from the top
		std::string key;
		Kind kind = Kind::Text;
		QWidget* editor = nullptr;
		QLabel* label = nullptr;
	};
	struct Custom
	{
		QWidget* widget = nullptr;
		Configurable* configurable = nullptr;
		std::shared_ptr<SignalConnection> connection;
	};

	static Kind kindOf(const Properties& block, const std::string& key);
	static std::string shape(const Properties& block);

	void rebuild();
	void buildBlock(QFormLayout* layout, const Properties& block, const std::vector<std::size_t>& indices, const std::string& prefix);
	QWidget* makeEditor(Row& row, const Properties& block);
	QString labelFor(const Properties& block, const std::string& key) const;
	void showValues();
	void showValue(const Row& row);
	Properties* blockAt(const std::vector<std::size_t>& indices);
	const Properties* blockAt(const std::vector<std::size_t>& indices) const;
	/// The row an editor of build `build` was made for; null once the editors were built anew,
	/// since the old ones live on until deleted later and may still signal (a field that loses
	/// the focus as they are hidden).
	const Row* rowOf(std::size_t index, std::size_t build) const
	{
		return build == m_builds && index < m_rows.size() ? &m_rows[index] : nullptr;
	}
	/// Stores the editor's text as the parameter's value and announces it.
	void edited(const Row& row, const std::string& text);
	void customEdited(const std::string& name);
	void announce(const std::string& path);
	bool hasCustom(const std::string& name) const { return m_custom.count(name) > 0; }
	void forgetCustom(const std::string& name, const QObject* gone);
	void loadCustom();

	Properties m_tree;
	std::vector<Row> m_rows;
	std::map<std::string, Custom> m_custom;
	QWidget* m_content = nullptr;
	bool m_splitCamelCase = true;
	bool m_loading = false;
	/// Announcements under way: a receiver that deletes the panel must leave it the editors.
	int m_announcing = 0;
	/// A custom widget left: the next load builds the editors again even for the same shape.
	bool m_rebuildDue = false;
	std::size_t m_builds = 0;
};
}
