#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"

#include "anatomy/deformation/ApplyDeformation.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/Log.h"
#include "host/lib/data/LinkSelection.h"
#include "host/lib/mesh/Mesh.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kestrion
{
namespace
{
/// Messages of this system's own; those every evaluation of a model reports go without a category.
void logEvaluation(int level, const std::string& text)
{
	Log::log(level, "AnatomyPlugin.EvaluateLinearShapeModel", text);
}

void logModel(int level, const std::string& text)
{
	Log::log(level, "", text);
}

std::unique_ptr<AnatomicalStructureCollection> cloneWithoutModes(const AnatomicalStructureCollection& model)
{
	std::unique_ptr<AnatomicalStructureCollection> output = LinearShapeModel::cloneCollection(model);
	if (!output)
		return nullptr;
	for (AnatomicalStructure* structure : output->anatomicalStructures())
		structure->deformations().clear();
	return output;
}

bool hasValidFocus(const AnatomicalStructureCollection& model)
{
	const int focus = model.focus();
	return focus >= 0 && focus < model.numAnatomicalStructures();
}

/// The mesh of a model structure under the key; null when there is none.
const Mesh* modelMesh(AnatomicalStructure& structure, const std::string& key)
{
	return structure.meshes().contains(key) ? structure.meshes().at(key).value().get() : nullptr;
}
}

EvaluateLinearShapeModel::EvaluateLinearShapeModel(AnatomicalStructureCollection& model, AnatomicalStructureCollection* output)
	: p_coefficients("coefficients", {}, this)
	, p_scalingMode("scalingMode", Unscaled, this)
	, m_model(&model)
	, m_output(output)
	, m_outputGiven(output != nullptr)
	, m_deformation(ScaledIso3::identity())
{
	p_coefficients.setRange(ParameterRange<double>::finite());
	p_coefficients.setDescription("Weight of each mode in turn, separated by blanks; modes without one weigh 0");
	p_scalingMode.setDescription("How a weight scales its mode: Unscaled as stored; MaxDisplacement divided by the mode's largest "
								 "displacement where that exceeds 1 mm, so that the weight is the largest displacement in mm");
	if (!hasValidFocus(model))
	{
		const std::vector<AnatomicalStructure*> structures = model.anatomicalStructures();
		const auto first = std::find_if(structures.begin(), structures.end(), [](const AnatomicalStructure* s) { return LinearShapeModel::hasModes(*s); });
		if (first != structures.end())
			model.setFocus(static_cast<int>(first - structures.begin()));
	}
	if (!m_output)
	{
		m_ownedOutput = cloneWithoutModes(model);
		m_output = m_ownedOutput.get();
		m_outputUncopied = !m_output;
		if (m_output)
		{
			m_output->setFocus(model.focus());
			m_link = std::make_unique<LinkSelection>(std::vector<Selectable*>{&model, m_output});
		}
	}
	watchOutput();
	model.signalSelectionChanged.connect(this, [this] { reset(); });
	// The model belongs to whoever gave it: once it is gone there is nothing to evaluate.
	model.Data::signalDeleted.connect(this, [this](const Data*) { m_model = nullptr; });
}

EvaluateLinearShapeModel::~EvaluateLinearShapeModel()
{
	disconnectFromAllSignals();
	m_link.reset();
	m_ownedOutput.reset();
}

void EvaluateLinearShapeModel::watchOutput()
{
	if (!m_output)
		return;
	AnatomicalStructureCollection* watched = m_output;
	// Whoever takes or was given the output may delete it before this algorithm goes.
	watched->Data::signalDeleted.connect(this, [this, watched](const Data*) {
		if (m_output == watched)
			m_output = nullptr;
	});
}

bool EvaluateLinearShapeModel::createCompatible(const DataList& data, Algorithm** algorithm)
{
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.size() != data.size() || collections.empty() || collections.size() > 2)
		return false;
	if (!LinearShapeModel::isShapeModel(*collections[0]))
		return false;
	if (algorithm)
		*algorithm = new EvaluateLinearShapeModel(*collections[0], collections.size() > 1 ? collections[1] : nullptr);
	return true;
}

std::vector<Eigen::Vector3d> EvaluateLinearShapeModel::addScaled(const std::vector<Eigen::Vector3d>& a, double s,
	const std::vector<Eigen::Vector3d>& b)
{
	std::vector<Eigen::Vector3d> out(std::max(a.size(), b.size()), Eigen::Vector3d::Zero());
	std::copy(a.begin(), a.end(), out.begin());
	for (std::size_t k = 0; k < b.size(); ++k)
		out[k] += s * b[k];
	return out;
}

void EvaluateLinearShapeModel::reset()
{
	p_coefficients = std::vector<double>();
	m_deformation = AnatomicalStructureDeformation(ScaledIso3::identity());
}

namespace
{
/// An empty model that lives as long as the algorithm on it.
struct SpecimenModel
{
	GenericASC collection;
};

class SpecimenEvaluateLinearShapeModel : private SpecimenModel, public EvaluateLinearShapeModel
{
public:
	SpecimenEvaluateLinearShapeModel()
		: EvaluateLinearShapeModel(SpecimenModel::collection, nullptr)
	{
	}
};
}

std::unique_ptr<Algorithm> EvaluateLinearShapeModel::createSpecimen()
{
	return std::make_unique<SpecimenEvaluateLinearShapeModel>();
}

std::string EvaluateLinearShapeModel::inputsDescription()
{
	return "a shape model collection and, optionally, the collection its instance is written to";
}

std::string EvaluateLinearShapeModel::focusedStructureUse()
{
	return "the model structure whose instance is made, else the first with modes";
}

Algorithm::Outcome EvaluateLinearShapeModel::outcome() const
{
	return m_outputGiven ? Outcome::ChangedInputs : Outcome::Output;
}

DataList EvaluateLinearShapeModel::changedInputs() const
{
	DataList changed;
	if (m_outputGiven && m_output)
		changed.add(m_output);
	return changed;
}

OwningDataList EvaluateLinearShapeModel::outputPrototypes() const
{
	OwningDataList prototypes;
	if (m_ownedOutput)
		prototypes.add(m_ownedOutput->constructCollection());
	return prototypes;
}

OwningDataList EvaluateLinearShapeModel::takeOutput()
{
	OwningDataList out;
	if (m_ownedOutput)
		out.add(std::unique_ptr<Data>(m_ownedOutput.release()));
	return out;
}

double EvaluateLinearShapeModel::modeScale(AnatomicalStructure& structure, const std::string& modeKey, const std::string& meshKey)
{
	if (p_scalingMode.value() != MaxDisplacement)
		return 1.0;
	auto& entry = structure.deformations().at(modeKey);
	const std::string cacheKey = LinearShapeModel::maxDisplacementKey(meshKey);
	double scale = 1.0;
	const bool cached = entry.attributes().param(cacheKey, scale);
	// The cache comes from files and other code too, and no scale is ever below 1: one that is
	// not finite or smaller would void, reverse or blow up the mode, so it is computed again.
	if (cached && std::isfinite(scale) && scale >= 1.0)
		return scale;
	if (cached)
		logEvaluation(Log::Warning, fmt::format("Skipping cached scale {} of mesh {} of mode {}: not a finite number of at least 1", scale,
										meshKey, modeKey));
	scale = 1.0;
	for (const Eigen::Vector3d& d : *entry.value().meshDeformations().at(meshKey).nonlinearPart())
	{
		double length = d.norm();
		// Beyond about 1e154 mm the square overflows: an infinite scale would weigh the mode by zero.
		if (std::isinf(length) && d.allFinite())
			length = d.stableNorm();
		scale = std::max(scale, length);
	}
	// max() passes NaN norms by; a mode with one is caught by the finite check of the sum. An
	// infinite displacement, or a length past the largest double, leaves no scale to divide by:
	// the NaN fails that check too, and is not cached.
	if (std::isinf(scale))
		return std::numeric_limits<double>::quiet_NaN();
	m_newScales.push_back({modeKey, cacheKey, scale});
	return scale;
}

bool EvaluateLinearShapeModel::modelHolds(const AnatomicalStructure& structure) const
{
	if (!m_model)
		return false;
	const std::vector<AnatomicalStructure*> structures = m_model->anatomicalStructures();
	return std::find(structures.begin(), structures.end(), &structure) != structures.end();
}

bool EvaluateLinearShapeModel::cacheNewScales(AnatomicalStructure& structure)
{
	const std::vector<NewScale> scales = std::move(m_newScales);
	m_newScales.clear();
	const DestructionWatch watch(m_destruction);
	for (const NewScale& s : scales)
	{
		if (watch.destroyed() || !modelHolds(structure))
			return false;
		if (structure.deformations().contains(s.modeKey))
			structure.deformations().at(s.modeKey).modifyAttributes([&](Properties& attributes) { attributes.setParam(s.attributeKey, s.scale); });
	}
	return !watch.destroyed() && modelHolds(structure);
}

bool EvaluateLinearShapeModel::addMode(AnatomicalStructure& structure, const std::string& modeKey, double coefficient)
{
	// Adding zero times a mode changes nothing; a mode held at zero (a 2D-3D fit leaves out the
	// modes it cannot use) is then neither checked nor reported on every evaluation.
	if (coefficient == 0.0)
		return true;
	bool moved = false;
	for (const auto& [meshKey, part] : structure.deformations().at(modeKey).value().meshDeformations())
	{
		if (const std::string problem = LinearShapeModel::meshPartProblem(structure, part, meshKey); !problem.empty())
		{
			logEvaluation(Log::Warning, fmt::format("Skipping mesh {} of mode {}: {}", meshKey, modeKey, problem));
			continue;
		}
		moved = true;
		const Mesh* mesh = modelMesh(structure, meshKey);
		const double factor = coefficient / modeScale(structure, modeKey, meshKey);
		const std::size_t vertices = mesh->vertices().size();
		auto [held, inserted] = m_deformation.meshDeformations().try_emplace(meshKey, ScaledIso3::identity());
		std::optional<std::vector<Eigen::Vector3d>>& sum = held->second.nonlinearPart();
		if (sum && sum->size() != vertices)
		{
			logModel(Log::Warning, "Resizing displacements");
			sum.reset();
		}
		if (!sum)
			sum = std::vector<Eigen::Vector3d>(vertices, Eigen::Vector3d::Zero());
		const std::vector<Eigen::Vector3d>& mode = *part.nonlinearPart();
		Eigen::Map<Eigen::VectorXd> target(sum->data()->data(), static_cast<Eigen::Index>(3 * vertices));
		target += factor * Eigen::Map<const Eigen::VectorXd>(mode.data()->data(), static_cast<Eigen::Index>(3 * vertices));
	}
	return moved;
}

namespace
{
/// What the log line "Not enough PCA coefficients" leaves out: how many coefficients were given
/// and how many modes, from the first on, the structure has.
std::string modeShortfall(std::size_t given, std::size_t modes, const std::string& identifier)
{
	std::string text = fmt::format("{} coefficient{} given, but structure {} of the model has ", given, given == 1 ? " was" : "s were", identifier);
	if (modes == 0)
		return text + "no mode " + LinearShapeModel::modeKey(0);
	text += modes == 1 ? "1 mode (" + LinearShapeModel::modeKey(0) + ")"
					   : fmt::format("{} modes ({} to {})", modes, LinearShapeModel::modeKey(0), LinearShapeModel::modeKey(static_cast<int>(modes) - 1));
	return text;
}

bool heldDisplacementsFinite(const AnatomicalStructureDeformation& deformation)
{
	for (const auto& [meshKey, part] : deformation.meshDeformations())
		if (part.nonlinearPart())
			for (const Eigen::Vector3d& d : *part.nonlinearPart())
				if (!d.allFinite())
					return false;
	return true;
}
}

void EvaluateLinearShapeModel::compute()
{
	m_failureDetails.clear();
	m_newScales.clear();
	if (!m_model)
	{
		logEvaluation(Log::Error, "Failed to evaluate the shape model: the model was deleted");
		setStatus(Failed);
		return;
	}
	if (m_outputUncopied)
	{
		logEvaluation(Log::Error, "Failed to evaluate the shape model: the model could not be copied for the output");
		setStatus(Failed);
		return;
	}
	if (!hasValidFocus(*m_model))
	{
		logEvaluation(Log::Error, "Failed to evaluate the shape model: no structure of the model has the focus");
		setStatus(Failed);
		return;
	}
	const std::vector<double> coefficients = p_coefficients.value();
	for (std::size_t i = 0; i < coefficients.size(); ++i)
		if (!std::isfinite(coefficients[i]))
		{
			logEvaluation(Log::Error, fmt::format("Failed to evaluate the shape model: coefficient {} is not finite", i));
			setStatus(Failed);
			return;
		}
	AnatomicalStructure& structure = m_model->anatomicalStructure(m_model->focus());
	const std::string identifier = structure.identifier();

	bool allModesFound = true;
	for (std::size_t i = 0; i < coefficients.size(); ++i)
		if (!structure.deformations().contains(LinearShapeModel::modeKey(static_cast<int>(i))))
		{
			logModel(Log::Error, "Not enough PCA coefficients");
			allModesFound = false;
			m_failureDetails.push_back(modeShortfall(coefficients.size(), i, identifier));
			break;
		}
	// Weighted modes none of whose meshes fit the structure's (a model whose counts disagree).
	std::vector<std::string> unusedModes;
	for (auto& [meshKey, part] : m_deformation.meshDeformations())
		if (part.nonlinearPart())
			std::fill(part.nonlinearPart()->begin(), part.nonlinearPart()->end(), Eigen::Vector3d::Zero());
	for (std::size_t i = 0; i < coefficients.size(); ++i)
	{
		const std::string key = LinearShapeModel::modeKey(static_cast<int>(i));
		if (!structure.deformations().contains(key))
		{
			logModel(Log::Error, "Not enough PCA coefficients");
			break;
		}
		if (!addMode(structure, key, coefficients[i]))
			unusedModes.push_back(key);
	}
	// Receivers of the store or of the signals below may delete the model or take the structure out
	// of it: the structure is then only compared by address. They may delete this algorithm too.
	const DestructionWatch watch(m_destruction);
	const auto structureGone = [&] {
		if (modelHolds(structure))
			return false;
		logEvaluation(Log::Error, m_model ? "Failed to evaluate the shape model: structure " + identifier + " left the model during the evaluation"
										  : std::string("Failed to evaluate the shape model: the model was deleted"));
		setStatus(Failed);
		return true;
	};
	// NaN modes or huge coefficients: the instance would be NaN or infinite, and applying it would
	// leave the output as it was while calling it the instance. Checked before the scales are
	// cached, so that a failed evaluation leaves the model's modes as they were.
	if (!heldDisplacementsFinite(m_deformation))
	{
		m_newScales.clear();
		logEvaluation(Log::Error, "Failed to evaluate the shape model: the weighted modes of " + identifier + " are not finite");
		setStatus(Failed);
		return;
	}
	if (!cacheNewScales(structure) && (watch.destroyed() || structureGone()))
		return;
	signalDeformationComputed.emitSignal();
	if (watch.destroyed() || structureGone())
		return;

	// Receivers of the signal may have changed the output; look the structure up afterwards.
	AnatomicalStructure* target = m_output ? m_output->anatomicalStructureByIdentifier(identifier) : nullptr;
	// An output given to write the instance into that cannot take it would be handed back unchanged
	// as if it held the instance.
	if (m_outputGiven && !target)
	{
		logEvaluation(Log::Error, m_output ? "Failed to evaluate the shape model: the output collection has no structure " + identifier
										   : std::string("Failed to evaluate the shape model: the output collection was deleted"));
		setStatus(Failed);
		return;
	}
	bool applied = true;
	if (target)
	{
		// The modes stay with the model: copied along, every slider move would move them all too.
		applied = applyDeformation(structure, ScaledIso3::identity(), m_deformation, *target, true, false);
		if (watch.destroyed())
			return;
		if (m_output)
			m_output->signalAnatomicalStructuresChanged.emitSignal();
		if (watch.destroyed())
			return;
		if (!applied)
			logEvaluation(Log::Error, "Failed to evaluate the shape model: the instance could not be applied to " + identifier);
	}
	if (!unusedModes.empty())
		logEvaluation(Log::Error, fmt::format("Failed to evaluate the shape model: mode{} {} of {} move{} none of its meshes",
									  unusedModes.size() == 1 ? "" : "s", fmt::join(unusedModes, ", "), identifier, unusedModes.size() == 1 ? "s" : ""));
	// Fewer modes than coefficients, or a weighted mode that moved nothing: the instance lacks
	// what was asked for.
	setStatus(applied && allModesFound && unusedModes.empty() ? Success : Failed);
}
}
