#pragma once

#include "host/lib/gui/AlgorithmController.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace Kestrion
{
class DisplayOptionsWatch;
}

namespace Kestrion::AnatomyPlugin
{
class InspectStyleSheetsAlgorithm;
namespace detail
{
class StyleSheetsWidget;
}

/// The inspector of a collection's style sheets: the list of sheets with their switches and
/// the rule editors of the selected sheet. Every change of the options the collection carries
/// now redraws the display.
class InspectStyleSheetsController : public QWidget, public AlgorithmController
{
public:
	explicit InspectStyleSheetsController(InspectStyleSheetsAlgorithm* algorithm);
	~InspectStyleSheetsController() override;

	/// Builds the model and the widget and connects the redraws.
	void init() override;

	/// The sheets widget; null before `init`.
	detail::StyleSheetsWidget* styleSheetsWidget() const { return m_widget; }

	static QString tr(const char* text, const char* disambiguation = nullptr, int n = -1);
	static QString trUtf8(const char* text, const char* disambiguation = nullptr, int n = -1);

private:
	void redraw();

	InspectStyleSheetsAlgorithm* m_algorithm;
	QVBoxLayout* m_layout;
	detail::StyleSheetsWidget* m_widget = nullptr;
	std::unique_ptr<DisplayOptionsWatch> m_options;
};
}
