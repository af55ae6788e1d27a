#include "anatomy/shapemodels/ASC2D3DRegistration.h"

#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/shapemodels/ScaledIso3ParameterWrapper.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"
#include "host/lib/data/DataList.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/optimization/CombinedParameterWrapper.h"
#include "host/lib/optimization/Optimizer.h"
#include "host/lib/optimization/ParameterOptimization.h"
#include "host/lib/optimization/ScalarParameterWrapper.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Kestrion
{
namespace
{
void log(int level, const std::string& text)
{
	Log::log(level, "", text, "", -1);
}

bool validFocus(const AnatomicalStructureCollection& collection)
{
	return collection.focus() >= 0 && collection.focus() < collection.numAnatomicalStructures();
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
	const std::string focused = m_input.anatomicalStructure(m_input.focus()).identifier();

	if (!m_shapeModel)
	{
		m_ownedShapeModel = LinearShapeModel::cloneCollection(m_input);
		m_shapeModel = m_ownedShapeModel.get();
	}

	{
		ASCRegistration registration(m_input, *m_shapeModel, nullptr, nullptr);
		registration.setProgress(progress());
		registration.p_registrationType = AnatomicalStructureRegistration::RegistrationType(3);
		registration.compute();
		OwningDataList out = registration.takeOutput();
		m_ownedOutput = out.extractFirst<AnatomicalStructureCollection>();
		if (!m_ownedOutput)
			m_ownedOutput = LinearShapeModel::cloneCollection(*m_shapeModel);
		m_output = m_ownedOutput.get();

		m_evaluation = std::make_unique<EvaluateLinearShapeModel>(*m_shapeModel, m_output);
		m_evaluation->p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;

		// A failed registration leaves the model where it is: identity poses throughout.
		if (registration.storedResult())
			m_initialPoses = *registration.storedResult();
		for (auto& [identifier, deformation] : m_initialPoses.deformations())
			deformation.linearPart() = m_initialPoses.linearPart() * deformation.linearPart();
		// A structure the result holds no entry for is moved by the global part alone.
		for (int i = 0; i < m_shapeModel->numAnatomicalStructures(); ++i)
			m_initialPoses.deformations().emplace(m_shapeModel->anatomicalStructure(i).identifier(),
				AnatomicalStructureDeformation(m_initialPoses.linearPart()));
		m_initialPoses.setLinearPartIdentity();
	}

	if (const AnatomicalStructure* model = m_shapeModel->anatomicalStructureByIdentifier(focused))
		m_shapeModel->setFocus(m_shapeModel->anatomicalStructureIndex(model));
	m_input.signalSelectionChanged.connect(this, [this] { focusChanged(); });

	setup();

	CombinedParameterWrapper parameters;
	{
		ScaledIso3ParameterWrapper pose("ScaledIso3", &m_evaluation->deformation().linearPart());
		ScalarParameterWrapper<std::vector<double>> coefficients(m_coefficients, "Shape Model");
		parameters.addParamWrapper(pose);
		parameters.addParamWrapper(coefficients);
	}
	m_optimization = std::make_unique<ParameterOptimization>([this] { return evaluateCost(); }, parameters);
	m_optimizer = m_optimization->setupOptimizer(nullptr, 1.0, progress());

	registerAction("resetCurrent", "Reset current structure", [this] { return static_cast<int>(resetCurrent()); });
	resetCurrent();
}

ASC2D3DRegistration::~ASC2D3DRegistration()
{
	m_optimizer.reset();
	m_optimization.reset();
	// The evaluation and the mesh registration refer to the collections: they go first.
	m_evaluation.reset();
	m_meshRegistration.reset();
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

int ASC2D3DRegistration::countModes(const AnatomicalStructure& structure)
{
	int n = 0;
	for (int j = 0; j < 100; ++j)
		n += structure.deformations().contains(LinearShapeModel::modeKey(j)) ? 1 : 0;
	return n;
}

std::string ASC2D3DRegistration::currentIdentifier() const
{
	return validFocus(m_input) ? m_input.anatomicalStructure(m_input.focus()).identifier() : std::string();
}

Mesh* ASC2D3DRegistration::firstMesh(AnatomicalStructure& structure)
{
	const auto keys = structure.meshes().keys();
	return keys.empty() ? nullptr : structure.meshes().at(*keys.begin()).value().get();
}

void ASC2D3DRegistration::focusChanged()
{
	if (!validFocus(m_input))
		return;
	if (m_shapeModel->focus() != m_input.focus())
	{
		const AnatomicalStructure* model = m_shapeModel->anatomicalStructureByIdentifier(currentIdentifier());
		m_shapeModel->setFocus(m_shapeModel->anatomicalStructureIndex(model));
	}
	setup();
	resetCurrent();
}

bool ASC2D3DRegistration::setup()
{
	m_ready = false;
	const std::string identifier = currentIdentifier();
	AnatomicalStructure* output = m_output->anatomicalStructureByIdentifier(identifier);
	Mesh* mesh = output ? firstMesh(*output) : nullptr;
	if (!mesh)
		return false;
	if (!m_meshRegistration)
	{
		m_meshRegistration = std::make_unique<CT::Mesh2D3DRegistrationAlgorithm>(m_xrayImages, *mesh);
		m_meshRegistration->action("compute")->shown = true;
		signalMeshRegistrationCreated.emitSignal();
	}
	else if (m_meshRegistration->syntheticCT().mesh() != mesh)
		m_meshRegistration->syntheticCT().setMesh(mesh);

	const AnatomicalStructure* model = m_shapeModel->anatomicalStructureByIdentifier(identifier);
	if (!model)
		return false;
	const int modes = countModes(*model);
	log(2, fmt::format("Number of shape models: {}", modes));
	m_coefficients.assign(static_cast<size_t>(modes), 0.0);
	if (m_optimization)
		m_optimizer = m_optimization->setupOptimizer(m_optimizer, 1.0, nullptr);
	m_ready = true;
	m_meshRegistration->signalUpdate.emitSignal();
	return true;
}

double ASC2D3DRegistration::evaluateCost()
{
	if (!m_ready || !m_meshRegistration)
		return std::numeric_limits<double>::quiet_NaN();
	const std::string identifier = currentIdentifier();
	AnatomicalStructure* output = m_output->anatomicalStructureByIdentifier(identifier);
	if (!output || !m_shapeModel->anatomicalStructureByIdentifier(identifier))
		return std::numeric_limits<double>::quiet_NaN();
	m_evaluation->p_coefficients = m_coefficients;
	// The evaluation writes the deformed and posed model structure into the output structure.
	m_evaluation->compute();
	Mesh* mesh = firstMesh(*output);
	if (!mesh)
		return std::numeric_limits<double>::quiet_NaN();
	CT::SyntheticCTFromMeshAlgorithm& ct = m_meshRegistration->syntheticCT();
	if (ct.mesh() != mesh)
		ct.setMesh(mesh);
	ct.update();
	CT::XRay2D3DRegistrationAlgorithm& xray = m_meshRegistration->xray2D3D();
	CT::Gl2D3DRegistration& level = xray.nestedRegAlg(xray.p_currentLevel.value());
	signalParametersChanged.emitSignal();
	return level.evaluate();
}

void ASC2D3DRegistration::compute()
{
	// A caller that goes by the status (the host application) must tell a fit from a refusal.
	if (!m_optimizer)
	{
		log(4, "Missing optimizer instance");
		setStatus(Failed);
		return;
	}
	if (!m_output)
	{
		log(4, "Missing output anatomical structure, should have been generated in constructor");
		setStatus(Failed);
		return;
	}
	m_results.clear();
	Progress::Task task(progress(), m_output->numAnatomicalStructures(), "2D-3D registration");
	for (int i = 0; i < m_output->numAnatomicalStructures(); ++i)
	{
		task.setCurrentStep(i);
		const std::string identifier = m_output->anatomicalStructure(i).identifier();
		const AnatomicalStructure* inputStructure = m_input.anatomicalStructureByIdentifier(identifier);
		// An output structure the input does not have cannot be focused: skip it.
		if (!inputStructure)
			continue;
		m_input.setFocus(m_input.anatomicalStructureIndex(inputStructure));
		if (!setup())
			continue;
		beforeOptimization();
		CT::XRay2D3DRegistrationAlgorithm& xray = m_meshRegistration->xray2D3D();
		xray.p_currentLevel = xray.numLevels() - 1;
		m_optimizer->setProgress(progress());
		Optimizer::Outcome outcome = m_optimizer->run(m_optimization->paramBuffer());
		int evaluations = m_optimizer->evaluations();
		if (outcome != Optimizer::Outcome::Canceled)
		{
			xray.p_currentLevel = 0;
			outcome = m_optimizer->run(m_optimization->paramBuffer());
			evaluations += m_optimizer->evaluations();
		}
		afterOptimization();
		// A cancel keeps what was fitted before it, like a run that ended there.
		if (outcome == Optimizer::Outcome::Canceled)
			break;
		m_results.push_back({identifier, m_optimizer->bestValue(), evaluations, m_coefficients});
	}
	setStatus(Success);
}

OwningDataList ASC2D3DRegistration::outputPrototypes() const
{
	const AnatomicalStructureCollection& model = m_shapeModel ? *m_shapeModel : m_input;
	OwningDataList prototypes;
	prototypes.add(std::unique_ptr<Data>(dynamic_cast<AnatomicalStructureCollection*>(model.construct().release())));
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
		lines.push_back(fmt::format("{}: cost {:.6f} after {} evaluations, coefficients [{:.4f}]", r.identifier, r.cost, r.evaluations,
			fmt::join(r.coefficients, ", ")));
	return lines;
}

Algorithm::Status ASC2D3DRegistration::resetCurrent()
{
	const std::string identifier = currentIdentifier();
	const auto entry = m_initialPoses.deformations().find(identifier);
	if (entry == m_initialPoses.deformations().end())
	{
		log(4, "No initialization for structure " + identifier);
		return Failed;
	}
	m_evaluation->deformation() = entry->second;
	std::fill(m_coefficients.begin(), m_coefficients.end(), 0.0);
	if (m_optimization)
		m_optimization->paramBuffer();
	// Without a usable current structure there is nothing to draw or to evaluate.
	if (m_meshRegistration && m_ready)
	{
		m_meshRegistration->signalUpdate.emitSignal();
		if (m_optimization)
			m_optimization->eval();
		m_meshRegistration->signalUpdate.emitSignal();
	}
	return Success;
}

std::optional<double> ASC2D3DRegistration::costFunctionValue()
{
	if (!m_optimization)
		return std::nullopt;
	return m_optimization->eval();
}

void ASC2D3DRegistration::setOptimizer(std::shared_ptr<Optimizer> optimizer)
{
	if (m_optimization)
		m_optimizer = m_optimization->setupOptimizer(std::move(optimizer), 1.0, nullptr);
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
