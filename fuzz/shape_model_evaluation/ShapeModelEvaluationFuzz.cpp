// Shape-model evaluation on modes read from outside bytes: a native data file is loaded (as it is,
// and with its checksums made to match), and every structure of every collection in it is
// evaluated with a few coefficient sets in both scaling modes. An evaluation that reports success
// must have written the instance it computed: every vertex of the output moved by its summed
// displacement.
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "fuzz/common/AnatomyFileReading.h"
#include "fuzz/common/ResealKestrionFile.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/mesh/Mesh.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
using namespace Kestrion;

std::vector<Eigen::Vector3d> worldVertices(const Mesh& mesh)
{
	const Eigen::Matrix4d toWorld = mesh.matrixToWorld();
	std::vector<Eigen::Vector3d> world;
	for (const Eigen::Vector3d& v : mesh.vertices())
		world.push_back((toWorld * v.homogeneous()).head<3>());
	return world;
}

/// Whether the instance holds the model moved by the held displacements (the pose is the identity).
bool instanceWritten(const AnatomicalStructure& model, const AnatomicalStructure& instance, const AnatomicalStructureDeformation& held)
{
	for (const auto& [key, part] : held.meshDeformations())
	{
		if (!part.nonlinearPart() || !model.meshes().contains(key) || !instance.meshes().contains(key))
			continue;
		const std::vector<Eigen::Vector3d> from = worldVertices(*model.meshes().at(key).value());
		const std::vector<Eigen::Vector3d> to = worldVertices(*instance.meshes().at(key).value());
		const std::vector<Eigen::Vector3d>& d = *part.nonlinearPart();
		if (from.size() != to.size() || from.size() != d.size())
			return false;
		for (std::size_t k = 0; k < from.size(); ++k)
		{
			const Eigen::Vector3d expected = from[k] + d[k];
			if (!to[k].allFinite() || (to[k] - expected).norm() > 1e-6 * (1.0 + expected.norm()))
				return false;
		}
	}
	return true;
}

void evaluate(AnatomicalStructureCollection& model)
{
	const std::vector<std::vector<double>> coefficientSets = {{}, {1.0}, {0.5, -2.0, 1e300}, {3.0, 3.0, 3.0, 3.0}};
	// Bounded work per input: a file may hold any number of structures.
	const int structures = std::min(model.numAnatomicalStructures(), 4);
	for (int i = 0; i < structures; ++i)
	{
		model.setFocus(i);
		EvaluateLinearShapeModel evaluation(model, nullptr);
		for (const auto scaling : {EvaluateLinearShapeModel::Unscaled, EvaluateLinearShapeModel::MaxDisplacement})
			for (const std::vector<double>& coefficients : coefficientSets)
			{
				evaluation.p_scalingMode = scaling;
				evaluation.p_coefficients = coefficients;
				evaluation.compute();
				const AnatomicalStructureCollection* output = evaluation.result();
				const AnatomicalStructure* instance =
					output ? output->anatomicalStructureByIdentifier(model.anatomicalStructure(i).identifier()) : nullptr;
				if (evaluation.status() == Algorithm::Success && instance &&
					!instanceWritten(model.anatomicalStructure(i), *instance, evaluation.deformation()))
					std::abort();
			}
	}
}

void loadAndEvaluate(std::vector<char>& bytes)
{
	std::optional<OwningDataList> list = KestrionFile(bytes).load();
	if (!list)
		return;
	for (AnatomicalStructureCollection* collection : list->dataList().getAll<AnatomicalStructureCollection>())
		if (LinearShapeModel::isShapeModel(*collection))
			evaluate(*collection);
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool ready = (Fuzz::setUpCollectionReading(), true);
	(void)ready;
	std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
	loadAndEvaluate(bytes);
	Fuzz::resealKestrionFile(bytes);
	loadAndEvaluate(bytes);
	return 0;
}
