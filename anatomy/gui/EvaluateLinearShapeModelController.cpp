#include "anatomy/gui/EvaluateLinearShapeModelController.h"

#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/QtHelpers.h"

#include <QComboBox>
#include <QLayoutItem>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace Kestrion
{
namespace
{
/// The model's focused structure; null when the focus names none.
const AnatomicalStructure* focusedStructure(const AnatomicalStructureCollection& model)
{
	const int focus = model.focus();
	return focus >= 0 && focus < model.numAnatomicalStructures() ? &model.anatomicalStructure(focus) : nullptr;
}
}

EvaluateLinearShapeModelController::EvaluateLinearShapeModelController(EvaluateLinearShapeModel* algorithm)
	: QWidget(nullptr)
	, AlgorithmController(algorithm)
	, m_algorithm(algorithm)
{
}

EvaluateLinearShapeModelController::~EvaluateLinearShapeModelController()
{
	disconnectFromAllSignals();
	if (m_announcing)
	{
		QtHelpers::disconnectDescendants(*this);
		QtHelpers::deferChildWidgetDeletion(*this);
	}
}

void EvaluateLinearShapeModelController::init()
{
	// Without an application the output stays with the algorithm rather than being dropped. A
	// receiver of its filing may delete the model, and the host then closes the panel with its
	// evaluation: the output is all the host's, and nothing here is built.
	const QPointer<QWidget> alive(this);
	if (ApplicationController* app = application())
		for (std::unique_ptr<Data>& data : m_algorithm->takeOutput().extractAll())
			app->addData(std::move(data));
	if (!alive)
		return;

	m_layout = new QVBoxLayout(this);
	m_combo = new QComboBox(this);
	m_model = m_algorithm->shapeModel();
	if (!m_model)
	{
		setEnabled(false);
		return;
	}
	AnatomicalStructureCollection& model = *m_model;
	const std::vector<AnatomicalStructure*> structures = model.anatomicalStructures();
	for (std::size_t i = 0; i < structures.size(); ++i)
	{
		const AnatomicalStructure* structure = structures[i];
		if (!structure->deformations().empty())
		{
			// The identifier's bytes as the entry's data: one that is no UTF-8 would come back from
			// the text as another identifier.
			m_combo->addItem(QIcon(), QString::fromStdString(structure->identifier()), QByteArray::fromStdString(structure->identifier()));
			m_entryStructures.push_back(static_cast<int>(i));
		}
		else
			Log::log(Log::Warning, "", "No shape model for structure " + structure->identifier() + ", skipping");
	}
	m_layout->addWidget(m_combo);
	QObject::connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) { onComboIndexChanged(index); });

	model.signalSelectionChanged.connect(this, [this] { rebuildSliders(); });
	model.Data::signalDeleted.connect(this, [this](const Data*) {
		m_model = nullptr;
		removeSliders();
		const QSignalBlocker blocker(m_combo);
		m_combo->clear();
		setEnabled(false);
	});
	// Every handler runs once now, the algorithm's reset among them, so the panel starts in step.
	model.signalSelectionChanged.emitSignal();
}

void EvaluateLinearShapeModelController::onComboIndexChanged(int index)
{
	if (index < 0 || !m_model)
		return;
	AnatomicalStructureCollection& model = *m_model;
	const std::string identifier = m_combo->itemData(index).toByteArray().toStdString();
	const std::vector<AnatomicalStructure*> structures = model.anatomicalStructures();
	// The entry's own structure, which may share its identifier with an earlier one; by identifier
	// only once the model's structures moved since the list was filled.
	int chosen = entryStructure(index);
	for (std::size_t i = 0; i < structures.size() && chosen < 0; ++i)
		if (structures[i]->identifier() == identifier)
			chosen = static_cast<int>(i);
	if (chosen < 0 || chosen == model.focus())
		return;
	// A receiver of either focus change may delete the model or the output, and the host then
	// closes the panel with its evaluation: the choice ends there.
	const QPointer<QWidget> alive(this);
	++m_announcing;
	model.setFocus(chosen);
	if (!alive)
		return;
	if (AnatomicalStructureCollection* output = m_algorithm->result())
		output->setFocus(chosen);
	if (alive)
		--m_announcing;
}

int EvaluateLinearShapeModelController::entryStructure(int entry) const
{
	if (!m_model || entry < 0 || static_cast<std::size_t>(entry) >= m_entryStructures.size())
		return -1;
	const int index = m_entryStructures[static_cast<std::size_t>(entry)];
	if (index >= m_model->numAnatomicalStructures()
		|| m_model->anatomicalStructure(index).identifier() != m_combo->itemData(entry).toByteArray().toStdString())
		return -1;
	return index;
}

void EvaluateLinearShapeModelController::rebuildSliders()
{
	if (!m_model)
		return;
	const AnatomicalStructure* structure = focusedStructure(*m_model);
	// Structures without modes are not listed, so the entry is found by identifier, not by index:
	// the focused structure's own entry first, as structures may share an identifier.
	int entry = -1;
	if (structure)
	{
		for (int i = 0; i < m_combo->count() && entry < 0; ++i)
			if (entryStructure(i) == m_model->focus())
				entry = i;
		if (entry < 0)
			entry = m_combo->findData(QByteArray::fromStdString(structure->identifier()));
	}
	if (m_combo->currentIndex() != entry)
	{
		const QSignalBlocker blocker(m_combo);
		m_combo->setCurrentIndex(entry);
	}

	removeSliders();
	if (!structure)
		return;
	const int count = static_cast<int>(structure->deformations().size());
	for (int i = 0; i < count; ++i)
	{
		auto* slider = new QSlider(Qt::Horizontal, this);
		slider->setMinimum(-200);
		slider->setMaximum(200);
		slider->setValue(0);
		QObject::connect(slider, &QSlider::valueChanged, this, [this, i](int value) { setCoefficient(i, value); });
		m_layout->addWidget(slider);
	}
}

void EvaluateLinearShapeModelController::removeSliders()
{
	while (m_layout->count() > 1)
	{
		QLayoutItem* item = m_layout->takeAt(1);
		// Later: the sliders go while one of them may still be announcing its move (a receiver of
		// the evaluation that focuses another structure).
		if (QWidget* slider = item->widget())
		{
			slider->hide();
			slider->disconnect(this);
			slider->deleteLater();
		}
		delete item;
	}
}

void EvaluateLinearShapeModelController::setCoefficient(int index, int value)
{
	if (index < 0 || !m_model)
		return;
	std::vector<double> coefficients = m_algorithm->p_coefficients.value();
	if (static_cast<std::size_t>(index) >= coefficients.size())
		coefficients.resize(static_cast<std::size_t>(index) + 1, 0.0);
	coefficients[static_cast<std::size_t>(index)] = value / 100.0;
	// Receivers of the change or of the evaluation may delete the model or the output, and the host
	// then closes the panel with its algorithm: the slider move ends there.
	const QPointer<QWidget> alive(this);
	++m_announcing;
	m_algorithm->p_coefficients = coefficients;
	if (!alive)
		return;
	runAlgorithm();
	if (!alive)
		return;
	--m_announcing;
	// The views show the output: they draw it anew, as the panel alone would not.
	if (display())
		display()->update();
}

std::vector<QSlider*> EvaluateLinearShapeModelController::sliders() const
{
	std::vector<QSlider*> out;
	for (int i = 1; m_layout && i < m_layout->count(); ++i)
		if (auto* slider = qobject_cast<QSlider*>(m_layout->itemAt(i)->widget()))
			out.push_back(slider);
	return out;
}
}
