#include "anatomy/shapemodels/GenerateLinearShapeModel.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/shapemodels/PrincipalModes.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/FilesystemDirectory.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/RunMark.h"
#include "host/lib/io/FileLoader.h"
#include "host/lib/mesh/Mesh.h"

#include <fmt/format.h>

#include <algorithm>
#include <locale>
#include <map>
#include <new>
#include <set>
#include <sstream>

namespace Kestrion
{
namespace
{
/// One matrix of sample displacements: column c = sample c, rows 3k…3k+2 = vertex k.
struct SampleMatrix
{
	Eigen::MatrixXd matrix;
	Eigen::Index vertices = 0;
	Eigen::Index filled = 0;
};
using SampleMatrices = std::map<std::string, std::map<std::string, SampleMatrix>>;

void logGeneration(int level, const std::string& text)
{
	GenerateLinearShapeModel::logOwnMessage(level, text);
}

std::string streamText(double value)
{
	std::ostringstream out;
	out.imbue(std::locale::classic());
	out << value;
	return out.str();
}

/// A record per (identifier, mesh key) of the mean shape, sized for every sample at once.
SampleMatrices prepareSampleMatrices(const AnatomicalStructureCollection& meanShape, Eigen::Index columns)
{
	SampleMatrices records;
	for (const AnatomicalStructure* structure : meanShape.anatomicalStructures())
		for (const auto& [key, entry] : structure->meshes().entries)
		{
			if (!entry.value())
				continue;
			SampleMatrix& record = records[structure->identifier()][key];
			record.vertices = entry.value()->numberOfVertices();
			record.filled = 0;
			record.matrix.resize(3 * record.vertices, columns);
		}
	return records;
}

/// Adds one column per (structure, mesh) with displacements; a list whose length is not the
/// record's vertex count (an identifier repeated in the mean shape with meshes of other sizes)
/// would not fit the column and is skipped. A mesh the sample has and the result leaves without
/// displacements is shaped like the mean's up to the linear parts: its column is zero.
void addColumns(const ASCDeformation& result, const AnatomicalStructureCollection& sample, SampleMatrices& records)
{
	std::set<std::pair<std::string, std::string>> displaced;
	for (const auto& [identifier, deformation] : result.deformations())
	{
		const auto structure = records.find(identifier);
		if (structure == records.end())
			continue;
		for (const auto& [meshKey, pointwise] : deformation.meshDeformations())
		{
			const auto found = structure->second.find(meshKey);
			if (found == structure->second.end() || !pointwise.nonlinearPart())
				continue;
			displaced.emplace(identifier, meshKey);
			SampleMatrix& record = found->second;
			const std::vector<Eigen::Vector3d>& displacements = *pointwise.nonlinearPart();
			if (static_cast<Eigen::Index>(displacements.size()) != record.vertices || record.filled >= record.matrix.cols())
			{
				logGeneration(Log::Warning, fmt::format("Skipping displacements of {} {}: {} displacements for {} vertices", identifier, meshKey,
											  displacements.size(), record.vertices));
				continue;
			}
			for (Eigen::Index k = 0; k < record.vertices; ++k)
				record.matrix.block<3, 1>(3 * k, record.filled) = displacements[static_cast<std::size_t>(k)];
			++record.filled;
		}
	}
	for (auto& [identifier, meshes] : records)
	{
		const AnatomicalStructure* structure = sample.anatomicalStructureByIdentifier(identifier);
		for (auto& [meshKey, record] : meshes)
			if (structure && structure->meshes().contains(meshKey) && structure->meshes().at(meshKey).value() &&
				!displaced.count({identifier, meshKey}) && record.filled < record.matrix.cols())
				record.matrix.col(record.filled++).setZero();
	}
}

/// The mode entries of an earlier run that this run did not write.
std::vector<std::string> staleModes(const AnatomicalStructure& structure, const std::vector<std::string>& writtenKeys)
{
	std::vector<std::string> stale;
	for (const auto& [key, entry] : structure.deformations().entries)
		if (LinearShapeModel::modeIndex(key) >= 0 && std::find(writtenKeys.begin(), writtenKeys.end(), key) == writtenKeys.end())
			stale.push_back(key);
	return stale;
}
}

GenerateLinearShapeModel::GenerateLinearShapeModel(AnatomicalStructureCollection* meanShape)
	: p_numInputs("numInputs", 20, this)
	, p_numPCAValues("numPCAValues", 5, this)
	, p_inputDirectory("inputDirectory", "", this)
	, p_updateMeanShape("updateMeanShape", false, this)
	, p_meanUpdateBatchSize("meanUpdateBatchSize", 5, this)
	, p_meanUpdateNumBatches("meanUpdateNumBatches", 100, this)
	, p_meanUpdateStepSize("meanUpdateStepSize", 0.01, this)
	, m_meanShape(meanShape)
{
	p_inputDirectory.setAttribute("type", "OpenDirectory");
	p_numInputs.setRange(ParameterRange<int>::atLeast(1));
	p_numPCAValues.setRange(ParameterRange<int>::atLeast(1));
	// Every size has a meaning: 0 takes one sample per batch, a negative one every sample.
	p_meanUpdateBatchSize.setRange(ParameterRange<int>::finite());
	p_meanUpdateNumBatches.setRange(ParameterRange<int>::atLeast(0));
	p_meanUpdateStepSize.setRange(ParameterRange<double>::closed(0.0, 1.0));
	p_numInputs.setDescription("How many sample files of inputDirectory are used, the first ones in name order");
	p_numPCAValues.setDescription("Number of modes kept per structure mesh");
	p_inputDirectory.setDescription("Folder of the sample collections, each registered with the mean shape");
	p_updateMeanShape.setDescription("Move the mean shape towards the samples before the model is built");
	p_meanUpdateBatchSize.setDescription("Samples per batch of the mean-shape update");
	p_meanUpdateNumBatches.setDescription("Batches of the mean-shape update");
	p_meanUpdateStepSize.setDescription("Fraction of a batch's average deformation by which the mean shape moves");
	if (!m_meanShape)
	{
		logModelMessage(Log::Error, "No mean shape provided");
		setStatus(Failed);
		return;
	}
	// The host may delete the mean shape while it keeps the algorithm.
	m_meanShape->Data::signalDeleted.connect(this, [this](const Data*) {
		m_meanShape = nullptr;
		m_meanShapeDeleted = true;
	});
	resetOutput();
}

void GenerateLinearShapeModel::logModelMessage(int level, const std::string& text)
{
	Log::log(level, "", text);
}

void GenerateLinearShapeModel::logOwnMessage(int level, const std::string& text)
{
	Log::log(level, "AnatomyPlugin.GenerateLinearShapeModel", text);
}

GenerateLinearShapeModel::~GenerateLinearShapeModel()
{
	disconnectFromAllSignals();
}

bool GenerateLinearShapeModel::createCompatible(const DataList& data, Algorithm** algorithm)
{
	if (data.size() != 1)
		return false;
	auto* collection = dynamic_cast<AnatomicalStructureCollection*>(data.getFirst());
	if (!collection)
		return false;
	if (algorithm)
		*algorithm = new GenerateLinearShapeModel(collection);
	return true;
}

namespace
{
/// An empty collection that lives as long as the algorithm on it.
struct SpecimenMeanShape
{
	GenericASC collection;
};

class SpecimenGenerateLinearShapeModel : private SpecimenMeanShape, public GenerateLinearShapeModel
{
public:
	SpecimenGenerateLinearShapeModel()
		: GenerateLinearShapeModel(&(SpecimenMeanShape::collection))
	{
	}
};
}

std::unique_ptr<Algorithm> GenerateLinearShapeModel::createSpecimen()
{
	return std::make_unique<SpecimenGenerateLinearShapeModel>();
}

std::string GenerateLinearShapeModel::inputsDescription()
{
	return "one anatomical structure collection, the mean shape";
}

OwningDataList GenerateLinearShapeModel::outputPrototypes() const
{
	OwningDataList prototypes;
	if (m_meanShape)
		prototypes.add(m_meanShape->constructCollection());
	return prototypes;
}

OwningDataList GenerateLinearShapeModel::takeOutput()
{
	OwningDataList out;
	if (!m_output)
		return out;
	AnatomicalStructureCollection* taken = m_output.get();
	// The taker may delete it: a later run must not write into it then.
	taken->Data::signalDeleted.connect(this, [this, taken](const Data*) {
		if (m_outputCollection == taken)
			m_outputCollection = nullptr;
	});
	out.add(std::unique_ptr<Data>(m_output.release()));
	return out;
}

bool GenerateLinearShapeModel::resetOutput()
{
	if (!m_meanShape)
		return false;
	// A mean shape that cannot be copied leaves the earlier output as it was.
	std::unique_ptr<AnatomicalStructureCollection> output = LinearShapeModel::cloneCollection(*m_meanShape);
	if (!output)
		return false;
	m_output = std::move(output);
	m_outputCollection = m_output.get();
	m_output->setName("PCA");
	return true;
}

std::unique_ptr<AnatomicalStructureCollection> GenerateLinearShapeModel::getMeanShape() const
{
	return m_meanShape ? LinearShapeModel::cloneCollection(*m_meanShape) : nullptr;
}

std::vector<Filesystem::Path> GenerateLinearShapeModel::listInputFiles(const std::string& directory) const
{
	const Filesystem::Directory folder{Filesystem::Path(directory)};
	if (!folder.exists())
	{
		logModelMessage(Log::Error, "Input directory does not exist: '" + directory + "'");
		return {};
	}
	std::vector<Filesystem::Path> files = scanSampleFiles(directory);
	if (files.empty())
		logModelMessage(Log::Error, "No files found in input directory: '" + directory + "'");
	return files;
}

std::vector<Filesystem::Path> GenerateLinearShapeModel::scanSampleFiles(const std::string& directory)
{
	Filesystem::Directory::Filter filter;
	filter.types = Filesystem::Directory::Files;
	// Exactly "kvx": the scan is byte-wise and so is the extension test.
	filter.accept = [](const Filesystem::Path& path) { return path.extension() == "kvx"; };
	return Filesystem::Directory(Filesystem::Path(directory)).scan(filter, Filesystem::Directory::Sort::ByName);
}

std::optional<OwningDataList> GenerateLinearShapeModel::loadCollection(const Filesystem::Path& path) const
{
	std::optional<OwningDataList> loaded = IO::FileLoader(path).load();
	if (!loaded || !loaded->dataList().getFirst<AnatomicalStructureCollection>())
	{
		logModelMessage(Log::Error, "Could not load file " + path.string());
		return std::nullopt;
	}
	return loaded;
}

bool GenerateLinearShapeModel::refuseNestedRun(const char* what) const
{
	if (m_running)
		logOwnMessage(Log::Error, std::string("Failed to ") + what + ": a generation or a mean update of this shape model is running");
	return m_running;
}

void GenerateLinearShapeModel::compute()
{
	// A caller that goes by the status must tell the refusal from a generation; the running one
	// sets its own status when it ends.
	if (refuseNestedRun("generate the shape model"))
		return setStatus(Failed);
	// The host may delete the mean shape while the run reports progress or registers, and close
	// this algorithm with it: the run then ends there, touching nothing of the algorithm.
	const DestructionWatch watch(m_destruction);
	const RunMark running(m_running, watch);
	// The sample matrices hold three rows per vertex of the mean shape and a column per sample:
	// large ones may not fit. Nothing of the output changes before they are decomposed.
	std::unique_ptr<AnatomicalStructureCollection> meanBefore;
	try
	{
		generate(watch, meanBefore);
	}
	catch (const std::bad_alloc&)
	{
		if (watch.destroyed())
			return;
		logGeneration(Log::Error, "Failed to generate the shape model: out of memory");
		if (meanBefore && m_meanShape)
			restoreMeanShape(*meanBefore);
		if (!watch.destroyed())
			setStatus(Failed);
	}
}

void GenerateLinearShapeModel::generate(const DestructionWatch& watch, std::unique_ptr<AnatomicalStructureCollection>& meanBefore)
{
	setStatus(Failed);
	if (m_meanShapeDeleted)
		return logGeneration(Log::Error, "Failed to generate the shape model: the mean shape was deleted");
	if (p_numInputs.value() < 1 || p_numPCAValues.value() < 1)
	{
		logGeneration(Log::Error, fmt::format("Failed to generate the shape model: numInputs ({}) and numPCAValues ({}) must be at least 1",
										p_numInputs.value(), p_numPCAValues.value()));
		return;
	}
	const std::vector<Filesystem::Path> files = listInputFiles(p_inputDirectory.value());
	if (files.empty())
		return;
	int inputs = p_numInputs.value();
	if (files.size() < static_cast<std::size_t>(inputs))
	{
		logModelMessage(Log::Warning, "Not enough files in input directory");
		inputs = static_cast<int>(files.size());
	}
	if (p_numPCAValues.value() >= inputs)
	{
		logModelMessage(Log::Error, "Number of files (" + std::to_string(inputs) + ") must be greater than number of PCA values");
		return;
	}
	if (!m_meanShape)
	{
		logModelMessage(Log::Error, "No mean shape provided");
		setStatus(MissingInput);
		return;
	}
	// The mean update moves the input in place: a run that fails after it puts the mean back.
	const auto fail = [&](int status) {
		if (meanBefore && m_meanShape)
			restoreMeanShape(*meanBefore);
		if (!watch.destroyed())
			setStatus(status);
	};
	const auto meanShapeGone = [&] {
		if (watch.destroyed())
			return true;
		if (m_meanShape)
			return false;
		logGeneration(Log::Error, "Failed to generate the shape model: the mean shape was deleted");
		fail(Failed);
		return true;
	};
	bool freshOutput = !m_outputCollection;
	if (p_updateMeanShape.value())
	{
		meanBefore = m_meanShape->cloneCollection();
		if (!meanBefore)
		{
			logGeneration(Log::Error, "Failed to generate the shape model: the mean shape could not be copied, so a failed update could not put it back");
			return fail(Failed);
		}
		logModelMessage(Log::Info, "Computing mean shape from input directory");
		if (const int result = updateMeanShape(); result != 0)
		{
			if (watch.destroyed())
				return;
			if (!m_meanUpdateCanceled)
				logModelMessage(Log::Error, "Could not compute mean shape");
			if (meanShapeGone())
				return;
			return fail(result);
		}
		freshOutput = true;
	}

	// Every sample counts: one that cannot be read or registered fails the run before the output
	// changes, rather than leave a model of the others.
	SampleMatrices records = prepareSampleMatrices(*m_meanShape, inputs);
	{
		Progress::Task task(progress(), inputs, "Computing registrations");
		for (int i = 0; i < inputs; ++i)
		{
			task.setCurrentStep(i);
			if (meanShapeGone())
				return;
			if (task.wasCanceled())
			{
				logOwnMessage(Log::Info, "Generating the shape model cancelled: the model and the mean shape are as they were");
				return fail(Failed);
			}
			const Filesystem::Path& file = files[static_cast<std::size_t>(i)];
			std::optional<OwningDataList> sample = loadCollection(file);
			if (!sample)
				return fail(Failed);
			ASCRegistration registration(*sample->dataList().getFirst<AnatomicalStructureCollection>(), *m_meanShape, nullptr, nullptr);
			registration.setProgress(progress());
			registration.compute();
			if (meanShapeGone())
				return;
			if (task.wasCanceled())
			{
				logOwnMessage(Log::Info, "Generating the shape model cancelled: the model and the mean shape are as they were");
				return fail(Failed);
			}
			if (registration.status() != Success || !registration.storedResult())
			{
				logOwnMessage(Log::Error, "Failed to generate the shape model: the mean shape cannot be registered onto " + file.string());
				return fail(Failed);
			}
			addColumns(*registration.storedResult(), *sample->dataList().getFirst<AnatomicalStructureCollection>(), records);
		}
	}
	logModelMessage(Log::Info, "Done registering");

	// A model without a single mode is no model: say so before the output changes.
	bool enough = false;
	for (const auto& [identifier, meshes] : records)
		for (const auto& [meshKey, record] : meshes)
			enough = enough || record.filled > p_numPCAValues.value();
	if (!enough)
	{
		logGeneration(Log::Error, "Failed to generate the shape model: no mesh got enough samples for its modes");
		return fail(Failed);
	}
	int recordCount = 0;
	for (const auto& [identifier, meshes] : records)
		recordCount += static_cast<int>(meshes.size());
	// Every mesh is decomposed before the output changes: a run that ends up with no mode to write
	// leaves the output as it was.
	std::vector<MeshModes> decomposed;
	bool anyUnvarying = false;
	{
		Progress::Task task(progress(), recordCount, "Computing PCA");
		for (auto& [identifier, meshes] : records)
			for (auto& [meshKey, record] : meshes)
			{
				task.incrementStep();
				if (watch.destroyed())
					return;
				logModelMessage(Log::Info, fmt::format("Computing PCA of {} {} with {} rows and {} cols", identifier, meshKey, record.vertices, record.filled));
				if (record.filled <= p_numPCAValues.value())
				{
					logModelMessage(Log::Warning, "Skipping mesh with too few columns");
					continue;
				}
				MeshModes modes = decomposeModes(identifier, meshKey, record.matrix.leftCols(record.filled));
				// The matrix is spent; give its memory back before the next one is decomposed.
				record.matrix = Eigen::MatrixXd();
				if (modes.modes.cols() == 0)
					anyUnvarying = anyUnvarying || modes.singularValues.size() > 0;
				else
					decomposed.push_back(std::move(modes));
			}
	}
	// A taker that deleted the model during the run leaves nothing to write into: start afresh.
	freshOutput = freshOutput || !m_outputCollection;
	const bool anyWritable = std::any_of(decomposed.begin(), decomposed.end(), [&](const MeshModes& modes) {
		return freshOutput || outputMismatch(modes).empty();
	});
	if (!anyWritable)
	{
		for (const MeshModes& modes : decomposed)
			logGeneration(Log::Warning, outputMismatch(modes));
		logGeneration(Log::Error, decomposed.empty() && anyUnvarying
									  ? "Failed to generate the shape model: no mesh varies across the samples"
									  : "Failed to generate the shape model: no mesh got enough samples for its modes");
		return fail(Failed);
	}
	// Every entry written is announced: a receiver may delete a model its taker holds, or take a
	// structure out of it. A deleted model is written afresh, as a run after the deletion does.
	const auto writeModel = [&] {
		std::map<std::string, std::vector<std::string>> writtenKeys;
		for (const auto& [identifier, meshes] : records)
			writtenKeys[identifier];
		for (const MeshModes& modes : decomposed)
			if (!writeModes(modes, writtenKeys[modes.identifier]))
				return false;
		for (const auto& [identifier, keys] : writtenKeys)
		{
			AnatomicalStructure* target = m_outputCollection->anatomicalStructureByIdentifier(identifier);
			for (const std::string& key : target ? staleModes(*target, keys) : std::vector<std::string>())
			{
				if (!outputHolds(target))
					break;
				target->deformations().take(key);
				if (watch.destroyed() || !m_outputCollection)
					return false;
			}
		}
		return true;
	};
	for (bool written = false; !written; freshOutput = true)
	{
		if (freshOutput)
		{
			if (meanShapeGone())
				return;
			if (!resetOutput())
			{
				logGeneration(Log::Error, "Failed to generate the shape model: the mean shape could not be copied for the model");
				return fail(Failed);
			}
		}
		written = writeModel();
		if (watch.destroyed())
			return;
		if (!written && freshOutput)
		{
			logGeneration(Log::Error, "Failed to generate the shape model: the model was deleted while its modes were written");
			return fail(Failed);
		}
	}
	setStatus(Success);
}

bool GenerateLinearShapeModel::outputHolds(const AnatomicalStructure* structure) const
{
	if (!m_outputCollection || !structure)
		return false;
	const std::vector<AnatomicalStructure*> structures = m_outputCollection->anatomicalStructures();
	return std::find(structures.begin(), structures.end(), structure) != structures.end();
}

void GenerateLinearShapeModel::restoreMeanShape(const AnatomicalStructureCollection& before)
{
	if (!applyDeformation(before, ASCDeformation(ScaledIso3::identity()), *m_meanShape, true, false))
		logOwnMessage(Log::Error, "Failed to put the mean shape back as it was");
}

GenerateLinearShapeModel::MeshModes GenerateLinearShapeModel::decomposeModes(const std::string& identifier, const std::string& meshKey,
	Eigen::Ref<Eigen::MatrixXd> matrix) const
{
	const int wanted = p_numPCAValues.value();
	LinearShapeModel::centreRows(matrix);
	MeshModes out{identifier, meshKey, {}, {}};
	out.modes = LinearShapeModel::principalModes(matrix, wanted, &out.singularValues);
	if (out.singularValues.size() == 0 && matrix.size() > 0)
	{
		logGeneration(Log::Warning, fmt::format("Skipping mesh {} of {}: its sample displacements are not finite numbers", meshKey, identifier));
		return out;
	}
	if (out.modes.cols() < wanted)
		logGeneration(Log::Warning, fmt::format("Skipping PCA values {} to {} of {} {}: the decomposition has only {}", out.modes.cols(), wanted - 1,
										  identifier, meshKey, out.modes.cols()));
	for (Eigen::Index j = 0; j < out.modes.cols(); ++j)
		logModelMessage(Log::Info, "Singular value " + std::to_string(j) + " is " + streamText(out.singularValues[j]));
	// Directions in which the samples do not vary have no singular vector of their own: what the
	// decomposition gives there is rounding noise, not a mode.
	const double largest = out.singularValues.size() > 0 ? out.singularValues[0] : 0.0;
	Eigen::Index varying = 0;
	while (varying < out.modes.cols() && out.singularValues[varying] > 1e-9 * std::max(1.0, largest))
		++varying;
	if (varying == 0 && out.modes.cols() > 0)
		logGeneration(Log::Warning, fmt::format("Skipping mesh {} of {}: its samples do not vary", meshKey, identifier));
	else if (varying < out.modes.cols())
		logGeneration(Log::Warning, fmt::format("Skipping PCA values {} to {} of {} {}: the samples vary in only {} directions", varying,
										  out.modes.cols() - 1, identifier, meshKey, varying));
	out.modes.conservativeResize(Eigen::NoChange, varying);
	return out;
}

std::string GenerateLinearShapeModel::outputMismatch(const MeshModes& modes) const
{
	const AnatomicalStructure* target = m_outputCollection->anatomicalStructureByIdentifier(modes.identifier);
	if (!target)
		return "Skipping modes of " + modes.identifier + ": no such structure in the output";
	// The output keeps the mean shape's geometry of the run that made it: a mesh remeshed since
	// would get modes of another length than its vertex count, which no reader can apply.
	const Mesh* mesh = target->meshes().contains(modes.meshKey) ? target->meshes().at(modes.meshKey).value().get() : nullptr;
	const Eigen::Index vertices = modes.modes.rows() / 3;
	if (!mesh)
		return fmt::format("Skipping modes of {} {}: the output has no such mesh", modes.identifier, modes.meshKey);
	if (static_cast<Eigen::Index>(mesh->vertices().size()) != vertices)
		return fmt::format("Skipping modes of {} {}: the output's mesh has {} vertices, the mean shape's {}", modes.identifier,
			modes.meshKey, mesh->vertices().size(), vertices);
	return {};
}

bool GenerateLinearShapeModel::writeModes(const MeshModes& meshModes, std::vector<std::string>& writtenKeys)
{
	const std::string& identifier = meshModes.identifier;
	const std::string& meshKey = meshModes.meshKey;
	const Eigen::MatrixXd& modes = meshModes.modes;
	const std::string meshSingularValue = LinearShapeModel::meshSingularValueKey(meshKey);
	const std::string maxDisplacement = LinearShapeModel::maxDisplacementKey(meshKey);
	if (const std::string mismatch = outputMismatch(meshModes); !mismatch.empty())
	{
		logGeneration(Log::Warning, mismatch);
		return true;
	}
	AnatomicalStructure* target = m_outputCollection->anatomicalStructureByIdentifier(identifier);
	// Receivers of the entries written may delete the output or take the structure out of it, or
	// this algorithm, which the caller then notices.
	const DestructionWatch watch(m_destruction);
	const auto targetLeft = [&] {
		if (outputHolds(target))
			return false;
		logGeneration(Log::Warning, fmt::format("Skipping modes of {} {}: the structure left the model while they were written", identifier, meshKey));
		return true;
	};
	for (Eigen::Index j = 0; j < modes.cols(); ++j)
	{
		const double sigma = meshModes.singularValues[j];
		std::vector<Eigen::Vector3d> displacements(static_cast<std::size_t>(modes.rows() / 3));
		for (std::size_t k = 0; k < displacements.size(); ++k)
			displacements[k] = modes.block<3, 1>(3 * static_cast<Eigen::Index>(k), j);
		const std::string key = LinearShapeModel::modeKey(static_cast<int>(j));
		auto& entry = target->deformations()[key];
		const bool firstThisRun = std::find(writtenKeys.begin(), writtenKeys.end(), key) == writtenKeys.end();
		// The first mesh of this run starts the mode afresh; later meshes of the structure join it.
		AnatomicalStructureDeformation mode = entry.isValid() && !firstThisRun ? entry.value() : AnatomicalStructureDeformation(ScaledIso3::identity());
		mode.meshDeformations()[meshKey] = AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::move(displacements));
		entry.set(std::move(mode));
		if (firstThisRun)
			writtenKeys.push_back(key);
		if (watch.destroyed() || !m_outputCollection)
			return false;
		if (targetLeft())
			return true;
		if (!target->deformations().contains(key))
			continue;
		target->deformations().at(key).modifyAttributes([&](Properties& attributes) {
			if (firstThisRun)
			{
				// Cached maxima and per-mesh values of an earlier run describe other displacements.
				std::vector<std::string> stale;
				for (const std::string& name : attributes.paramNames())
					if (name.rfind(LinearShapeModel::singularValueKey + "_", 0) == 0 || name.rfind(LinearShapeModel::maxDisplacementKey(""), 0) == 0)
						stale.push_back(name);
				for (const std::string& name : stale)
					attributes.removeParam(name);
			}
			attributes.removeParam(maxDisplacement);
			attributes.setParam(LinearShapeModel::singularValueKey, sigma);
			attributes.setParam(meshSingularValue, sigma);
		});
		if (watch.destroyed() || !m_outputCollection)
			return false;
		if (targetLeft())
			return true;
	}
	return true;
}
}
