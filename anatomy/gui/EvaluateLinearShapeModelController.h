#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/gui/AlgorithmController.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QSlider;
class QVBoxLayout;

namespace Kestrion
{
class AnatomicalStructureCollection;
class EvaluateLinearShapeModel;

/// The panel for exploring a shape model: a combo box of the structures that have modes, and one
/// slider per deformation entry of the focused structure, from −2.0 to 2.0 in steps of 0.01. Every
/// slider move sets that coefficient and evaluates the model again; a change of the model's focus
/// or selection brings all sliders back to 0. Once the model is deleted the panel is empty and
/// disabled.
class EvaluateLinearShapeModelController : public QWidget, public AlgorithmController
{
public:
	/// Builds no child widget yet: `init` does.
	explicit EvaluateLinearShapeModelController(EvaluateLinearShapeModel* algorithm);
	~EvaluateLinearShapeModelController() override;

	/// Hands the algorithm's own output to the application (when there is one), fills the combo
	/// box once and shows the sliders of the focused structure.
	void init() override;

	/// Shows the focused structure in the combo box and rebuilds its sliders at 0; none while no
	/// structure of the model has the focus.
	void rebuildSliders();
	/// Slider `index` moved to `value` (hundredths of a coefficient).
	void setCoefficient(int index, int value);

	QComboBox* comboBox() const { return m_combo; }
	/// The sliders in coefficient order.
	std::vector<QSlider*> sliders() const;

private:
	void onComboIndexChanged(int index);
	void removeSliders();
	/// The index of the structure listed at that combo entry while it is still there with the same
	/// identifier; -1 otherwise.
	int entryStructure(int entry) const;

	EvaluateLinearShapeModel* m_algorithm;
	/// The algorithm's model while it lives.
	AnatomicalStructureCollection* m_model = nullptr;
	QVBoxLayout* m_layout = nullptr;
	QComboBox* m_combo = nullptr;
	/// The model's index of the structure each combo entry was made for.
	std::vector<int> m_entryStructures;
	/// Slider moves and structure choices under way: a receiver that deletes the panel must leave
	/// it the slider or combo box still handling one.
	int m_announcing = 0;
};
}
