#pragma once

#include "anatomy/deformation/ASCDeformation.h"
#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/AlgorithmActions.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class EvaluateLinearShapeModel;
class Mesh;
class Optimizer;
class ParameterOptimization;
class SharedImageSet;

namespace CT
{
class Mesh2D3DRegistrationAlgorithm;
}

/// Fits a linear shape model to X-ray images, one structure at a time: a similarity pose and one
/// coefficient per mode of the structure are optimised jointly against the 2D/3D similarity of
/// the X-ray images with a synthetic CT of the deformed and posed model mesh.
///
/// The current structure is the input collection's focused one. At construction the shape model
/// (a clone of the input when none is given) is registered linearly onto the input; that result
/// is each structure's initial pose, and its registered copy is the output collection, whose
/// structures are overwritten by the fit. `compute` fits every output structure, a coarse pass at
/// the last resolution level and a fine one at level 0. Log lines have an empty category.
class ASC2D3DRegistration : public Algorithm, public SignalReceiver, public AlgorithmActions
{
public:
	/// The fit of one structure by the last `compute`.
	struct StructureResult
	{
		std::string identifier;
		double cost = 0.0;
		int evaluations = 0;
		std::vector<double> coefficients;
	};

	/// Throws `std::out_of_range`, naming the missing focus, when the input has no focused structure.
	ASC2D3DRegistration(SharedImageSet& xrayImages, AnatomicalStructureCollection& input, AnatomicalStructureCollection* shapeModel);
	~ASC2D3DRegistration() override;

	/// An X-ray image set and at least one collection; a second collection is the shape model when
	/// it holds modes.
	static bool createCompatible(const DataList& data, Algorithm** algorithm);

	/// Fits every output structure; a cancel stops after restoring the current structure's start.
	/// The status is 0 once the structures are done (or a cancel stopped them), 1 without an
	/// optimiser or an output collection.
	void compute() override;
	/// The output collection, once; an empty list afterwards. The algorithm keeps writing into it.
	OwningDataList takeOutput() override;
	/// An empty collection of the shape model's type (the input's without a model).
	OwningDataList outputPrototypes() const override;
	/// One line per fitted structure of the last `compute`.
	std::vector<std::string> summary() const override;

	/// Restores the initial pose and zero coefficients of the focused structure: 0, or 1 with an
	/// error when the structure has no initial pose.
	Status resetCurrent();
	/// The cost at the current pose and coefficients; empty before the optimisation is built.
	std::optional<double> costFunctionValue();
	/// Runs later optimisations with this optimiser.
	void setOptimizer(std::shared_ptr<Optimizer> optimizer);

	/// Switch the similarity levels into and out of their optimisation state.
	void beforeOptimization();
	void afterOptimization();

	EvaluateLinearShapeModel* evaluateShapeModelAlgorithm() const { return m_evaluation.get(); }
	CT::Mesh2D3DRegistrationAlgorithm* mesh2d3dRegistrationAlgorithm() const { return m_meshRegistration.get(); }
	ParameterOptimization* optimizationParameters() const { return m_optimization.get(); }
	std::shared_ptr<Optimizer> optimizer() const { return m_optimizer; }
	std::vector<double>& shapeModelCoefficients() { return m_coefficients; }
	AnatomicalStructureCollection* outputCollection() const { return m_output; }
	const std::vector<StructureResult>& results() const { return m_results; }

	/// The number of modes "pca_0" … "pca_99" a structure holds (gaps allowed).
	static int countModes(const AnatomicalStructure& structure);

	/// Emitted when the mesh registration algorithm has been created.
	SignalImpl<0> signalMeshRegistrationCreated;

private:
	bool setup();
	double evaluateCost();
	void focusChanged();
	void setLevelsOptimizing(int value);
	std::string currentIdentifier() const;
	/// The world mesh of the first mesh entry in key order; null when there is none.
	static Mesh* firstMesh(AnatomicalStructure& structure);

	std::unique_ptr<CT::Mesh2D3DRegistrationAlgorithm> m_meshRegistration;
	std::unique_ptr<EvaluateLinearShapeModel> m_evaluation;
	SharedImageSet& m_xrayImages;
	AnatomicalStructureCollection& m_input;
	std::unique_ptr<AnatomicalStructureCollection> m_ownedOutput;
	AnatomicalStructureCollection* m_output = nullptr;
	std::unique_ptr<AnatomicalStructureCollection> m_ownedShapeModel;
	AnatomicalStructureCollection* m_shapeModel = nullptr;
	ASCDeformation m_initialPoses;
	std::vector<double> m_coefficients;
	std::unique_ptr<ParameterOptimization> m_optimization;
	std::shared_ptr<Optimizer> m_optimizer;
	/// Whether the last `setup` made the current structure ready for cost evaluations.
	bool m_ready = false;
	std::vector<StructureResult> m_results;
};
}
