#include "anatomy/shapemodels/ASC2D3DRegistration.h"

#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/shapemodels/ScaledIso3ParameterWrapper.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/ContentType.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/SignalConnection.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/Properties.h"
#include "host/core/RunMark.h"
#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"
#include "host/lib/data/DataList.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/optimization/CombinedParameterWrapper.h"
#include "host/lib/optimization/Optimizer.h"
#include "host/lib/optimization/ParameterOptimization.h"
#include "host/lib/optimization/ScalarParameterWrapper.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Kestrion
{
namespace
{
/// Every message of the 2D-3D fit goes without a category.
void log(int level, const std::string& text)
{
	Log::log(level, "", text, "", -1);
}

/// "structure A" or "structures A, B".
std::string structureList(const std::vector<std::string>& identifiers)
{
	return fmt::format("structure{} {}", identifiers.size() == 1 ? "" : "s", fmt::join(identifiers, ", "));
}

std::string identifierList(const AnatomicalStructureCollection& collection)
{
	std::vector<std::string> identifiers;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		identifiers.push_back(collection.anatomicalStructure(i).identifier());
	return identifiers.empty() ? "none" : fmt::format("{}", fmt::join(identifiers, ", "));
}

bool sharesStructure(const AnatomicalStructureCollection& a, const AnatomicalStructureCollection& b)
{
	for (int i = 0; i < a.numAnatomicalStructures(); ++i)
		if (b.anatomicalStructureByIdentifier(a.anatomicalStructure(i).identifier()))
			return true;
	return false;
}

bool validFocus(const AnatomicalStructureCollection& collection)
{
	return collection.focus() >= 0 && collection.focus() < collection.numAnatomicalStructures();
}

/// The attributes of a deformation entry of a model structure.
struct EntryAttribute
{
	std::string identifier;
	std::string key;
	Properties before;
};
using EntryAttributes = std::vector<EntryAttribute>;

/// The attributes of every deformation entry of the model's structures: the evaluations of a
/// fit cache the modes' scales there.
EntryAttributes entryAttributes(const AnatomicalStructureCollection& model)
{
	EntryAttributes attributes;
	for (int i = 0; i < model.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = model.anatomicalStructure(i);
		for (const std::string& key : structure.deformations().keys())
			attributes.push_back({structure.identifier(), key, structure.deformations().at(key).attributes()});
	}
	return attributes;
}

/// Puts back the attributes that changed. Receivers of a change may delete the model (`model`
/// turns null) or have the host close the registration: either ends the walk.
void putBackEntryAttributes(AnatomicalStructureCollection* const& model, const EntryAttributes& attributes, const DestructionWatch& watch)
{
	for (const EntryAttribute& entry : attributes)
	{
		if (watch.destroyed() || !model)
			return;
		AnatomicalStructure* structure = model->anatomicalStructureByIdentifier(entry.identifier);
		if (!structure || !structure->deformations().contains(entry.key) || structure->deformations().at(entry.key).attributes() == entry.before)
			continue;
		structure->deformations().at(entry.key).modifyAttributes([&entry](Properties& now) { now = entry.before; });
	}
}

/// The fit's cost while its registration lives; once a receiver during the search had the host
/// close the registration, NaN without touching anything of it, which ends the search.
class CostWhileAlive : public CostFunction
{
public:
	CostWhileAlive(CostFunction& cost, const DestructionWatch& watch)
		: m_cost(cost)
		, m_dim(cost.dim())
		, m_watch(watch)
	{
	}
	int dim() const override { return m_dim; }
	double evaluate(int n, const double* x, double* gradient) override
	{
		return m_watch.destroyed() ? std::numeric_limits<double>::quiet_NaN() : m_cost.evaluate(n, x, gradient);
	}

private:
	CostFunction& m_cost;
	const int m_dim;
	const DestructionWatch& m_watch;
};

/// One search of `optimizer` from the parameters' current values. Both are held here to its end,
/// since the registration that owns them may be closed during it.
Optimizer::Outcome search(const std::shared_ptr<Optimizer> optimizer, const std::shared_ptr<ParameterOptimization> parameters,
	const DestructionWatch& watch, int& evaluations)
{
	CostWhileAlive cost(*parameters, watch);
	optimizer->setCostFunction(&cost);
	const Optimizer::Outcome outcome = optimizer->run(parameters->paramBuffer());
	optimizer->setCostFunction(watch.destroyed() ? nullptr : parameters.get());
	evaluations += optimizer->evaluations();
	return outcome;
}
}

ASC2D3DRegistration::ASC2D3DRegistration(SharedImageSet& xrayImages, AnatomicalStructureCollection& input,
	AnatomicalStructureCollection* shapeModel)
	: m_xrayImages(xrayImages)
	, m_input(input)
	, m_shapeModel(shapeModel)
	, m_initialPoses(ScaledIso3::identity())
{
	// The focused input structure is the one set up first and shown by the controller: without
	// one there is nothing to start from, and the factory reports why.
	if (!validFocus(m_input))
		throw std::out_of_range(fmt::format("No focused structure in the input collection '{}': index {} is out of range ({} structures)",
			m_input.name(), m_input.focus(), m_input.numAnatomicalStructures()));
	m_input.signalSelectionChanged.connect(this, [this] { focusChanged(); });
	watchInput(xrayImages, "the X-ray image set");
	watchInput(input, "the input collection");
	if (shapeModel)
		watchInput(*shapeModel, "the shape model");
	registerAction("resetCurrent", "Reset current structure", [this] { return static_cast<int>(resetCurrent()); });
}

ASC2D3DRegistration::~ASC2D3DRegistration()
{
	// Nothing of this algorithm may run while its members go, the output's deletion among them.
	disconnectFromAllSignals();
	m_meshWatch.reset();
	m_optimizer.reset();
	m_optimization.reset();
	// The evaluation and the mesh registration refer to the collections: they go first.
	m_evaluation.reset();
	m_meshRegistration.reset();
}

void ASC2D3DRegistration::watchInput(const Data& input, const std::string& what)
{
	// The host may delete an input while it keeps the registration: nothing may reach it then.
	input.signalDeleted.connect(this, [this, what, watched = &input](const Data*) {
		if (!m_deleted)
			m_deleted = what;
		m_ready = false;
		if (watched == &m_input)
			m_inputGone = true;
		else if (watched == m_shapeModel)
			m_shapeModel = nullptr;
	});
}

bool ASC2D3DRegistration::prepare()
{
	const auto refuseDeleted = [this] {
		if (m_deleted)
			log(Log::Error, "Failed to prepare the 2D-3D registration: " + *m_deleted + " was deleted");
		return m_deleted.has_value();
	};
	if (refuseDeleted())
		return false;
	if (m_prepared)
		return true;
	if (!validFocus(m_input))
	{
		log(Log::Error, "Failed to prepare the 2D-3D registration: no structure of the input collection has the focus");
		return false;
	}
	const std::string focused = m_input.anatomicalStructure(m_input.focus()).identifier();
	// Only structures both have can be fitted: a model without any, an empty one among them, would
	// be aligned for nothing and the run would fit nothing.
	if (m_shapeModel && !sharesStructure(*m_shapeModel, m_input))
	{
		log(Log::Error, fmt::format("Failed to prepare the 2D-3D registration: the shape model shares no structure with the input "
									"collection (the model has {}; the input has {})",
							identifierList(*m_shapeModel), identifierList(m_input)));
		return false;
	}
	Progress::Task task(progress(), 1, "Preparing the 2D-3D registration");
	// Receivers of the progress and of the set-up may have the host close this registration.
	const DestructionWatch watch(m_destruction);

	std::unique_ptr<AnatomicalStructureCollection> ownedModel;
	AnatomicalStructureCollection* model = m_shapeModel;
	if (!model)
	{
		ownedModel = LinearShapeModel::cloneCollection(m_input);
		if (!ownedModel)
		{
			log(Log::Error, "Failed to prepare the 2D-3D registration: the input collection could not be copied");
			return false;
		}
		model = ownedModel.get();
	}
	std::unique_ptr<AnatomicalStructureCollection> output;
	std::optional<ASCDeformation> registered;
	{
		ASCRegistration registration(m_input, *model, nullptr, nullptr);
		registration.setProgress(progress());
		registration.p_registrationType = AnatomicalStructureRegistration::RegistrationType(3);
		registration.compute();
		// A cancel leaves nothing behind: the next compute starts over. So does an input deleted by
		// a receiver of the progress.
		if (watch.destroyed() || task.wasCanceled() || refuseDeleted())
			return false;
		output = registration.takeOutput().extractFirst<AnatomicalStructureCollection>();
		if (registration.status() == Success && registration.storedResult())
			registered = *registration.storedResult();
		else
		{
			log(Log::Warning, "Skipping the preliminary registration of the shape model onto the input: it failed, so every structure "
							  "starts where the model has it");
			output.reset();
		}
	}
	if (!output)
		output = LinearShapeModel::cloneCollection(*model);
	if (!output)
	{
		log(Log::Error, "Failed to prepare the 2D-3D registration: the shape model could not be copied for the output");
		return false;
	}

	m_ownedShapeModel = std::move(ownedModel);
	m_shapeModel = model;
	m_ownedOutput = std::move(output);
	m_output = m_ownedOutput.get();
	watchOutput();
	m_evaluation = std::make_unique<EvaluateLinearShapeModel>(*m_shapeModel, m_output);
	m_evaluation->p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;
	makeInitialPoses(registered ? &*registered : nullptr);

	if (const AnatomicalStructure* structure = m_shapeModel->anatomicalStructureByIdentifier(focused))
		m_shapeModel->setFocus(m_shapeModel->anatomicalStructureIndex(structure));
	m_prepared = true;

	setup();
	if (watch.destroyed() || refuseDeleted())
		return false;
	CombinedParameterWrapper parameters;
	{
		ScaledIso3ParameterWrapper pose("ScaledIso3", &m_evaluation->deformation().linearPart());
		ScalarParameterWrapper<std::vector<double>> coefficients(m_coefficients, "Shape Model");
		parameters.addParamWrapper(pose);
		parameters.addParamWrapper(coefficients);
	}
	m_optimization = std::make_shared<ParameterOptimization>([this] { return evaluateCost(); }, parameters);
	// An optimiser handed over before the preparation (a manual choice) is kept.
	m_optimizer = m_optimization->setupOptimizer(m_optimizer, 1.0, m_optimizer ? nullptr : progress());
	resetCurrent();
	return !watch.destroyed();
}

void ASC2D3DRegistration::makeInitialPoses(const ASCDeformation* registered)
{
	m_initialPoses = registered ? *registered : ASCDeformation(ScaledIso3::identity());
	for (auto& [identifier, deformation] : m_initialPoses.deformations())
		deformation.linearPart() = m_initialPoses.linearPart() * deformation.linearPart();
	// A structure the result holds no entry for is moved by the global part alone.
	for (int i = 0; i < m_shapeModel->numAnatomicalStructures(); ++i)
		m_initialPoses.deformations().emplace(m_shapeModel->anatomicalStructure(i).identifier(),
			AnatomicalStructureDeformation(m_initialPoses.linearPart()));
	m_initialPoses.setLinearPartIdentity();
	// Without a centre a pose is a translation: rotation and scale would be optimised in vain.
	for (auto& [identifier, deformation] : m_initialPoses.deformations())
	{
		const AnatomicalStructure* structure = m_shapeModel->anatomicalStructureByIdentifier(identifier);
		if (deformation.linearPart().center() || !structure)
			continue;
		Geometry::AlignedBox box = structure->bounds(Eigen::Matrix4d::Identity(), {AnatomyPlugin::ContentType::Meshes});
		if (box.isEmpty())
			box = structure->bounds(Eigen::Matrix4d::Identity(),
				{AnatomyPlugin::ContentType::PointClouds, AnatomyPlugin::ContentType::Keypoints});
		if (!box.isEmpty())
			deformation.linearPart().recenter(box.center());
	}
}

void ASC2D3DRegistration::watchOutput()
{
	AnatomicalStructureCollection* watched = m_output;
	// The host deletes the output it took when it likes: nothing may reach it afterwards.
	watched->Data::signalDeleted.connect(this, [this, watched](const Data*) {
		if (m_output != watched)
			return;
		m_output = nullptr;
		m_ready = false;
		useMesh(nullptr);
	});
}

void ASC2D3DRegistration::useMesh(Mesh* mesh)
{
	if (!m_meshRegistration)
		return;
	CT::SyntheticCTFromMeshAlgorithm& ct = m_meshRegistration->syntheticCT();
	if (ct.mesh() != mesh)
		ct.setMesh(mesh);
	if (m_meshWatch)
		m_meshWatch->disconnect();
	m_meshWatch.reset();
	if (!mesh)
		return;
	// The mesh belongs to an output structure, which its owner may replace or delete.
	m_meshWatch = mesh->Data::signalDeleted.connect(this, [this, mesh](const Data*) {
		if (m_meshRegistration && m_meshRegistration->syntheticCT().mesh() == mesh)
			m_meshRegistration->syntheticCT().setMesh(nullptr);
	});
}

bool ASC2D3DRegistration::createCompatible(const DataList& data, Algorithm** algorithm)
{
	SharedImageSet* xray = data.getImage(Data::Kind(0), Data::XRayModality);
	if (!xray)
		return false;
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.empty())
		return false;
	AnatomicalStructureCollection* model =
		collections.size() > 1 && LinearShapeModel::isShapeModel(*collections[1]) ? collections[1] : nullptr;
	if (algorithm)
		*algorithm = new ASC2D3DRegistration(*xray, *collections[0], model);
	return true;
}

std::string ASC2D3DRegistration::focusedStructureUse()
{
	return "the structure fitted first, before the others in turn";
}

std::vector<int> ASC2D3DRegistration::optimisedModes(const AnatomicalStructure& structure)
{
	std::vector<int> modes;
	for (int j = 0; j < 100 && structure.deformations().contains(LinearShapeModel::modeKey(j)); ++j)
		if (LinearShapeModel::modeMovesStructure(structure, LinearShapeModel::modeKey(j)))
			modes.push_back(j);
	return modes;
}

std::string ASC2D3DRegistration::currentIdentifier() const
{
	return !m_inputGone && validFocus(m_input) ? m_input.anatomicalStructure(m_input.focus()).identifier() : std::string();
}

Mesh* ASC2D3DRegistration::firstMesh(AnatomicalStructure& structure)
{
	const auto keys = structure.meshes().keys();
	return keys.empty() ? nullptr : structure.meshes().at(*keys.begin()).value().get();
}

void ASC2D3DRegistration::focusChanged()
{
	// Before the preparation there is nothing to follow the focus; the preparation starts there.
	if (!m_prepared || m_deleted || !validFocus(m_input))
		return;
	if (m_searching)
	{
		m_focusMoved = true;
		return;
	}
	// The evaluation deforms the model's focused structure: it must be the one fitted. The model
	// may list its structures in another order than the input, so equal indices prove nothing.
	const std::string identifier = currentIdentifier();
	const DestructionWatch watch(m_destruction);
	if (!validFocus(*m_shapeModel) || m_shapeModel->anatomicalStructure(m_shapeModel->focus()).identifier() != identifier)
	{
		const AnatomicalStructure* model = m_shapeModel->anatomicalStructureByIdentifier(identifier);
		m_shapeModel->setFocus(m_shapeModel->anatomicalStructureIndex(model));
		if (watch.destroyed())
			return;
	}
	setup();
	if (!watch.destroyed())
		resetCurrent();
}

bool ASC2D3DRegistration::setup()
{
	m_ready = false;
	if (m_deleted)
		return false;
	const std::string identifier = currentIdentifier();
	AnatomicalStructure* output = m_output ? m_output->anatomicalStructureByIdentifier(identifier) : nullptr;
	Mesh* mesh = output ? firstMesh(*output) : nullptr;
	if (!mesh)
		return false;
	if (!m_meshRegistration)
	{
		m_meshRegistration = std::make_unique<CT::Mesh2D3DRegistrationAlgorithm>(m_xrayImages, *mesh);
		useMesh(mesh);
		m_meshRegistration->action("compute")->shown = true;
		const DestructionWatch watch(m_destruction);
		signalMeshRegistrationCreated.emitSignal();
		if (watch.destroyed())
			return false;
	}
	else
		useMesh(mesh);

	const AnatomicalStructure* model = m_shapeModel->anatomicalStructureByIdentifier(identifier);
	if (!model)
		return false;
	const std::vector<int> modes = optimisedModes(*model);
	// Skipped modes once per structure set up, not again for each set-up of the same structure.
	if (identifier != m_reportedIdentifier || modes != m_reportedModes)
	{
		m_reportedIdentifier = identifier;
		m_reportedModes = modes;
		for (int j = 0; j < 100; ++j)
		{
			const std::string key = LinearShapeModel::modeKey(j);
			if (!model->deformations().contains(key))
				break;
			if (std::find(modes.begin(), modes.end(), j) == modes.end())
				log(Log::Warning, "Skipping shape mode " + key + " of " + identifier + ": none of its meshes fits the structure's");
		}
	}
	// The count once for a fit of every structure: again only when a structure's count differs.
	if (!m_reportedCount || *m_reportedCount != modes.size())
	{
		m_reportedCount = modes.size();
		log(Log::Info, fmt::format("Number of shape models: {}", modes.size()));
	}
	m_modes = modes;
	m_coefficients.assign(modes.size(), 0.0);
	if (m_optimization)
		m_optimizer = m_optimization->setupOptimizer(m_optimizer, 1.0, nullptr);
	m_ready = true;
	m_setupIdentifier = identifier;
	m_meshRegistration->signalUpdate.emitSignal();
	return true;
}

double ASC2D3DRegistration::evaluateCost()
{
	if (!m_ready || !m_meshRegistration || !m_output)
		return std::numeric_limits<double>::quiet_NaN();
	const std::string identifier = m_setupIdentifier;
	AnatomicalStructure* output = m_output->anatomicalStructureByIdentifier(identifier);
	if (!output || !m_shapeModel->anatomicalStructureByIdentifier(identifier))
		return std::numeric_limits<double>::quiet_NaN();
	// Modes left out of the optimisation stay at zero.
	std::vector<double> coefficients(m_modes.empty() ? 0 : static_cast<std::size_t>(m_modes.back()) + 1, 0.0);
	for (std::size_t k = 0; k < m_modes.size() && k < m_coefficients.size(); ++k)
		coefficients[static_cast<std::size_t>(m_modes[k])] = m_coefficients[k];
	// Receivers of the evaluation and of the output's change may have the host close this
	// registration: it has no cost then.
	const DestructionWatch watch(m_destruction);
	m_evaluation->p_coefficients = coefficients;
	if (watch.destroyed())
		return std::numeric_limits<double>::quiet_NaN();
	// The evaluation writes the deformed and posed model structure into the output structure.
	m_evaluation->compute();
	// An instance that could not be made (huge coefficients) has no cost: the optimiser stops.
	if (watch.destroyed() || m_evaluation->status() != Success || !m_output)
		return std::numeric_limits<double>::quiet_NaN();
	// Receivers of the output's change may have taken the structure out: look it up again.
	output = m_output->anatomicalStructureByIdentifier(identifier);
	Mesh* mesh = output ? firstMesh(*output) : nullptr;
	if (!mesh)
		return std::numeric_limits<double>::quiet_NaN();
	useMesh(mesh);
	m_meshRegistration->syntheticCT().update();
	signalParametersChanged.emitSignal();
	// A deleted input leaves nothing to compare with: the X-ray images may be among them.
	if (watch.destroyed() || m_deleted)
		return std::numeric_limits<double>::quiet_NaN();
	CT::XRay2D3DRegistrationAlgorithm& xray = m_meshRegistration->xray2D3D();
	return xray.nestedRegAlg(xray.p_currentLevel.value()).evaluate();
}

bool ASC2D3DRegistration::refuseNestedRun(const char* what) const
{
	if (m_running)
		log(Log::Error, std::string(what) + " failed: a fit or a manual optimization of this registration is running");
	return m_running;
}

void ASC2D3DRegistration::compute()
{
	// The running search owns the parameters, the focus and the results until it ends.
	if (refuseNestedRun("2D-3D registration"))
	{
		setStatus(Failed);
		return;
	}
	m_results.clear();
	if (m_deleted)
	{
		log(Log::Error, "2D-3D registration failed: " + *m_deleted + " was deleted");
		setStatus(Failed);
		return;
	}
	// Receivers of the progress and of every change the fit makes may delete an input, and the
	// host closes this registration then: the run ends there, touching nothing of it.
	const DestructionWatch watch(m_destruction);
	const RunMark running(m_running, watch);
	const auto closed = [&watch] {
		if (watch.destroyed())
			log(Log::Error, "2D-3D registration failed: the registration was closed during the run");
		return watch.destroyed();
	};
	// A cancel or a failure leaves the inputs as they were: the input's focus, which the run moves
	// from structure to structure, and the scales the evaluations cache on the user's model.
	const int focusBefore = m_input.focus();
	AnatomicalStructureCollection* const userModel = m_ownedShapeModel ? nullptr : m_shapeModel;
	const EntryAttributes modelBefore = userModel ? entryAttributes(*userModel) : EntryAttributes();
	const auto putBackInputs = [&] {
		if (!m_inputGone && m_input.focus() != focusBefore && focusBefore >= 0 && focusBefore < m_input.numAnatomicalStructures())
			m_input.setFocus(focusBefore);
		if (!watch.destroyed() && m_shapeModel && m_shapeModel == userModel)
			putBackEntryAttributes(m_shapeModel, modelBefore, watch);
	};
	if (!prepare())
	{
		if (!closed())
			setStatus(Failed);
		return;
	}
	// A caller that goes by the status (the host application) must tell a fit from a refusal.
	if (!m_optimizer)
	{
		log(Log::Error, "Missing optimizer instance");
		setStatus(Failed);
		return;
	}
	if (!m_output)
	{
		log(Log::Error, "Missing output anatomical structure, should have been generated in constructor");
		setStatus(Failed);
		return;
	}
	// A cancel puts back the structures fitted before it: a half-fitted output is not what was asked.
	const std::unique_ptr<AnatomicalStructureCollection> before = m_output->cloneCollection();
	if (!before)
	{
		log(Log::Error, "2D-3D registration failed: the output collection could not be copied, so a cancel could not put it back");
		setStatus(Failed);
		return;
	}
	// Every output structure is one the run was asked to fit: one it skips fails the run.
	std::vector<std::string> failed, notInInput, withoutMesh;
	bool canceled = false;
	Progress::Task task(progress(), m_output->numAnatomicalStructures(), "2D-3D registration");
	// Receivers of the changes the fit makes may delete an input; nothing of it is touched then.
	for (int i = 0; m_output && !m_deleted && i < m_output->numAnatomicalStructures(); ++i)
	{
		task.setCurrentStep(i);
		if (closed())
			return;
		takeUpMovedFocus();
		if (closed())
			return;
		if (!m_output || m_deleted)
			break;
		const std::string identifier = m_output->anatomicalStructure(i).identifier();
		const AnatomicalStructure* inputStructure = m_input.anatomicalStructureByIdentifier(identifier);
		// An output structure the input does not have cannot be focused: skip it.
		if (!inputStructure)
		{
			notInInput.push_back(identifier);
			continue;
		}
		m_input.setFocus(m_input.anatomicalStructureIndex(inputStructure));
		if (closed())
			return;
		if (!m_output || m_deleted)
			break;
		const bool ready = setup();
		if (closed())
			return;
		if (!ready)
		{
			withoutMesh.push_back(identifier);
			continue;
		}
		beforeOptimization();
		if (closed())
			return;
		int evaluations = 0;
		const auto coarseThenFine = [&] {
			CT::XRay2D3DRegistrationAlgorithm& xray = m_meshRegistration->xray2D3D();
			xray.p_currentLevel = xray.numLevels() - 1;
			if (watch.destroyed())
				return Optimizer::Outcome::Failed;
			m_optimizer->setProgress(progress());
			const Optimizer::Outcome coarse = searchCurrent(m_optimizer, watch, evaluations);
			if (watch.destroyed() || coarse == Optimizer::Outcome::Canceled || coarse == Optimizer::Outcome::Failed)
				return coarse;
			xray.p_currentLevel = 0;
			return watch.destroyed() ? Optimizer::Outcome::Failed : searchCurrent(m_optimizer, watch, evaluations);
		};
		const Optimizer::Outcome outcome = coarseThenFine();
		if (closed())
			return;
		afterOptimization();
		if (closed())
			return;
		if (m_deleted)
			break;
		// A cancel keeps what was fitted before it, like a run that ended there.
		if ((canceled = outcome == Optimizer::Outcome::Canceled))
			break;
		if (outcome == Optimizer::Outcome::Failed)
		{
			log(Log::Error, "Failed to fit structure " + identifier + ": the optimization failed");
			failed.push_back(identifier);
			continue;
		}
		StructureResult result{identifier, m_optimizer->bestValue(), evaluations, {}, m_coefficients};
		for (int mode : m_modes)
			result.modes.push_back(LinearShapeModel::modeKey(mode));
		m_results.push_back(std::move(result));
	}
	takeUpMovedFocus();
	if (closed())
		return;
	if (!m_output)
	{
		// The host deleted the output during the run: what was fitted went with it.
		m_results.clear();
		log(Log::Error, "2D-3D registration failed: the output collection was deleted during the run");
		setStatus(Failed);
		return;
	}
	const auto putBack = [&] { return before && applyDeformation(*before, ASCDeformation(ScaledIso3::identity()), *m_output, true, true); };
	if (m_deleted)
	{
		// The fit stopped half way: like a cancel, it leaves the output as it was.
		m_results.clear();
		const std::string deleted = *m_deleted;
		putBackInputs();
		if (closed())
			return;
		const bool putBackWhole = m_output && putBack();
		if (closed())
			return;
		if (!putBackWhole)
			log(Log::Error, "2D-3D registration failed: the structures fitted before " + deleted + " was deleted could not be put back");
		log(Log::Error, "2D-3D registration failed: " + deleted + " was deleted during the run");
		setStatus(Failed);
		return;
	}
	if (canceled)
	{
		m_results.clear();
		// Before the output: the focus handler resets the focused structure's output.
		putBackInputs();
		if (closed())
			return;
		if (!m_output)
		{
			log(Log::Error, "2D-3D registration failed: the output collection was deleted during the run");
			setStatus(Failed);
			return;
		}
		const bool putBackWhole = putBack();
		if (closed())
			return;
		if (!putBackWhole)
			log(Log::Error, "2D-3D registration cancelled: the structures fitted before the cancel could not be put back");
		else
			log(Log::Info, "2D-3D registration cancelled: the output is as it was before the run");
		// The synthetic CT follows the current structure's mesh as it now is.
		setup();
		if (!watch.destroyed())
			setStatus(Failed);
		return;
	}
	if (!notInInput.empty())
		log(Log::Error, fmt::format("Failed to fit {}: the input collection has no structure of {} identifier{}", structureList(notInInput),
							notInInput.size() == 1 ? "that" : "these", notInInput.size() == 1 ? "" : "s"));
	if (!withoutMesh.empty())
		log(Log::Error, fmt::format("Failed to fit {}: no mesh to compare with the X-ray images", structureList(withoutMesh)));
	const bool fittedAll = failed.empty() && notInInput.empty() && withoutMesh.empty();
	// Focusing the first structure again would reset its output, fitted or not: a failed run keeps
	// what it fitted, so the focus stays where the fit ended, and the run says so.
	if (!fittedAll && !m_inputGone && m_input.focus() != focusBefore && focusBefore >= 0 && focusBefore < m_input.numAnatomicalStructures())
	{
		std::vector<std::string> fitted;
		for (const StructureResult& result : m_results)
			fitted.push_back(result.identifier);
		const std::string first = m_input.anatomicalStructure(focusBefore).identifier();
		log(Log::Warning, fmt::format("The failed 2D-3D registration keeps {} fitted in the output and leaves the input collection's focus "
									  "on {}: focusing {} again resets its output",
							  fitted.empty() ? "no structure" : structureList(fitted), currentIdentifier(), first));
	}
	setStatus(fittedAll ? Success : Failed);
}

OwningDataList ASC2D3DRegistration::outputPrototypes() const
{
	const AnatomicalStructureCollection* model = m_shapeModel ? m_shapeModel : m_inputGone ? nullptr : &m_input;
	OwningDataList prototypes;
	prototypes.add(model ? model->constructCollection() : std::make_unique<GenericASC>(false));
	return prototypes;
}

OwningDataList ASC2D3DRegistration::takeOutput()
{
	OwningDataList out;
	if (m_ownedOutput)
		out.add(std::unique_ptr<Data>(m_ownedOutput.release()));
	return out;
}

std::vector<std::string> ASC2D3DRegistration::summary() const
{
	std::vector<std::string> lines;
	for (const StructureResult& r : m_results)
	{
		std::vector<std::string> coefficients;
		for (std::size_t k = 0; k < r.modes.size() && k < r.coefficients.size(); ++k)
			coefficients.push_back(fmt::format("{} {:.4f}", r.modes[k], r.coefficients[k]));
		lines.push_back(fmt::format("{}: cost {:.6f} after {} evaluations, coefficients [{}]", r.identifier, r.cost, r.evaluations,
			fmt::join(coefficients, ", ")));
	}
	return lines;
}

Algorithm::Status ASC2D3DRegistration::resetCurrent()
{
	if (m_deleted)
	{
		log(Log::Error, "Failed to reset the current structure: " + *m_deleted + " was deleted");
		return Failed;
	}
	// The running search owns the parameters and writes its best values over them when it ends.
	if (m_searching)
	{
		log(Log::Error, "Failed to reset the current structure: a fit or a manual optimization of this registration is running");
		return Failed;
	}
	const std::string identifier = currentIdentifier();
	const auto entry = m_initialPoses.deformations().find(identifier);
	if (entry == m_initialPoses.deformations().end())
	{
		log(Log::Error, "No initialization for structure " + identifier);
		return Failed;
	}
	if (m_evaluation)
		m_evaluation->deformation() = entry->second;
	std::fill(m_coefficients.begin(), m_coefficients.end(), 0.0);
	if (m_optimization)
		m_optimization->paramBuffer();
	// Without a usable current structure there is nothing to draw or to evaluate.
	if (m_meshRegistration && m_ready)
	{
		// Receivers of the redraw may have the host close this registration.
		const DestructionWatch watch(m_destruction);
		const std::shared_ptr<ParameterOptimization> optimization = m_optimization;
		m_meshRegistration->signalUpdate.emitSignal();
		if (!watch.destroyed() && optimization)
			optimization->eval();
		if (watch.destroyed())
			return Failed;
		m_meshRegistration->signalUpdate.emitSignal();
	}
	return Success;
}

std::optional<double> ASC2D3DRegistration::costFunctionValue()
{
	if (!m_optimization || m_deleted)
		return std::nullopt;
	// Receivers of the evaluation may delete an input, and the host close this registration with
	// it: the optimisation whose cost runs is held to the end of its call.
	const std::shared_ptr<ParameterOptimization> optimization = m_optimization;
	const DestructionWatch watch(m_destruction);
	const double cost = optimization->eval();
	if (watch.destroyed() || m_deleted)
		return std::nullopt;
	return cost;
}

void ASC2D3DRegistration::setOptimizer(std::shared_ptr<Optimizer> optimizer)
{
	if (m_optimization)
		m_optimizer = m_optimization->setupOptimizer(std::move(optimizer), 1.0, nullptr);
	else
		m_optimizer = std::move(optimizer);  // set up by the preparation
}

Optimizer::Outcome ASC2D3DRegistration::optimizeCurrent(std::shared_ptr<Optimizer> optimizer)
{
	if (refuseNestedRun("Manual optimization"))
		return Optimizer::Outcome::Failed;
	const DestructionWatch watch(m_destruction);
	const RunMark running(m_running, watch);
	setOptimizer(std::move(optimizer));
	if (!m_optimization)
		return Optimizer::Outcome::Failed;
	const auto closed = [&watch] {
		if (watch.destroyed())
			log(Log::Error, "Manual optimization failed: the registration was closed during the run");
		return watch.destroyed();
	};
	beforeOptimization();
	if (closed())
		return Optimizer::Outcome::Failed;
	int evaluations = 0;
	const Optimizer::Outcome outcome = searchCurrent(m_optimizer, watch, evaluations);
	if (closed())
		return Optimizer::Outcome::Failed;
	afterOptimization();
	if (closed())
		return Optimizer::Outcome::Failed;
	takeUpMovedFocus();
	return closed() ? Optimizer::Outcome::Failed : outcome;
}

Optimizer::Outcome ASC2D3DRegistration::searchCurrent(const std::shared_ptr<Optimizer>& optimizer, const DestructionWatch& watch,
	int& evaluations)
{
	const RunMark searching(m_searching, watch);
	return search(optimizer, m_optimization, watch, evaluations);
}

void ASC2D3DRegistration::takeUpMovedFocus()
{
	if (std::exchange(m_focusMoved, false))
		focusChanged();
}

void ASC2D3DRegistration::beforeOptimization()
{
	setLevelsOptimizing(1);
}

void ASC2D3DRegistration::afterOptimization()
{
	if (!m_meshRegistration)
		return;
	setLevelsOptimizing(0);
	m_meshRegistration->signalUpdate.emitSignal();
}

void ASC2D3DRegistration::setLevelsOptimizing(int value)
{
	if (!m_meshRegistration)
		return;
	CT::XRay2D3DRegistrationAlgorithm& xray = m_meshRegistration->xray2D3D();
	for (int level = 0; level < xray.numLevels(); ++level)
		xray.nestedRegAlg(level).p_optimizing = value;
}
}
