#pragma once

#include "anatomy/deformation/ASCDeformation.h"
#include "host/core/DestructionWatch.h"
#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/AlgorithmActions.h"
#include "host/lib/optimization/Optimizer.h"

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
class ParameterOptimization;
class SharedImageSet;
class SignalConnection;

namespace CT
{
class Mesh2D3DRegistrationAlgorithm;
}

/// Fits a linear shape model to X-ray images, one structure at a time: a similarity pose and one
/// coefficient per usable mode of the structure are optimised jointly against the 2D/3D
/// similarity of the X-ray images with a synthetic CT of the deformed and posed model mesh.
///
/// The current structure is the input collection's focused one; a focus moved during a search is
/// set up once the search ends. `prepare` (run by `compute`, and by the controller as it opens)
/// registers the shape model (a clone of the input when none is given) linearly onto the input;
/// that result is each structure's initial pose, centred on the structure so that rotation and
/// scale act, and its registered copy is the output collection, whose structures are overwritten
/// by the fit. `compute` fits every output structure, a coarse pass at the last resolution level
/// and a fine one at level 0. The output is watched: once its taker deletes it, the registration
/// lets go of it and of its meshes. Log lines have an empty category.
class ASC2D3DRegistration : public Algorithm, public SignalReceiver, public AlgorithmActions
{
public:
	/// The fit of one structure by the last `compute`.
	struct StructureResult
	{
		std::string identifier;
		double cost = 0.0;
		int evaluations = 0;
		/// The keys of the optimised modes, and their coefficients.
		std::vector<std::string> modes;
		std::vector<double> coefficients;
	};

	/// Registers nothing yet (see `prepare`). Throws `std::out_of_range`, naming the missing focus,
	/// when the input has no focused structure. The three are watched: once one is deleted,
	/// preparing, a run and a reset fail naming it, and there is no cost to evaluate.
	ASC2D3DRegistration(SharedImageSet& xrayImages, AnatomicalStructureCollection& input, AnatomicalStructureCollection* shapeModel);
	~ASC2D3DRegistration() override;

	/// An X-ray image set and at least one collection; a second collection is the shape model when
	/// it holds modes.
	static bool createCompatible(const DataList& data, Algorithm** algorithm);
	/// What the input collection's focus selects: the algorithm is not made without one.
	static std::string focusedStructureUse();

	/// Prepares once: the preliminary registration, the output collection, the initial poses, the
	/// evaluation and the optimisation, with the focused structure set up and reset. A failed
	/// preliminary registration leaves every structure where the model has it (with a warning).
	/// False, with nothing made, when the input has no focus, the shape model shares no structure
	/// with it (with an error naming both sides' structures) or a cancel stopped it.
	bool prepare();
	bool isPrepared() const { return m_prepared; }

	/// Prepares, then fits every output structure. The status is 0 once the structures are done,
	/// 1 when preparing failed, without an optimiser or an output collection, when a cancel stopped
	/// the fit or an input was deleted during it (the output is put back as it was before the
	/// run), when a fit or a manual search of this registration runs already (a receiver of its
	/// progress asked for this one, which touches nothing else), or when a structure was not
	/// fitted: its optimisation failed, the input has no structure of its identifier or it has no
	/// mesh (an error names them; the other structures are still fitted). Such a run keeps what it
	/// fitted, and the input's focus where the fit ended, as focusing back would reset that
	/// structure's output: a warning names both.
	void compute() override;
	/// The output collection, once; an empty list afterwards. The algorithm keeps writing into it.
	OwningDataList takeOutput() override;
	/// An empty collection of the shape model's type (the input's without a model).
	OwningDataList outputPrototypes() const override;
	/// One line per fitted structure of the last `compute`.
	std::vector<std::string> summary() const override;

	/// Restores the initial pose and zero coefficients of the focused structure: 0, or 1 with an
	/// error when the structure has no initial pose or a search of this registration is running.
	Status resetCurrent();
	/// The cost at the current pose and coefficients; empty before the preparation and once an
	/// input was deleted, also by a receiver of this evaluation.
	std::optional<double> costFunctionValue();
	/// Runs later optimisations with this optimiser (also when given before the preparation).
	void setOptimizer(std::shared_ptr<Optimizer> optimizer);

	/// One search of `optimizer`, kept for later runs, on the current structure from its current
	/// pose and coefficients, with the similarity levels optimising for its span. A receiver during
	/// it may have the host close this registration: the search ends there and fails, touching
	/// nothing of it, with an error. Refused, with an error and nothing changed, while a fit or
	/// another search of this registration runs.
	Optimizer::Outcome optimizeCurrent(std::shared_ptr<Optimizer> optimizer);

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

	/// The modes of a structure that a fit optimises, by index: "pca_0", "pca_1", … up to the first
	/// missing key (the evaluation applies no mode beyond it) and below 100, leaving out those
	/// that cannot move the structure (a mesh part of another length than the mesh), which the
	/// evaluation would skip.
	static std::vector<int> optimisedModes(const AnatomicalStructure& structure);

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
	/// Gives the synthetic CT this mesh, watched: when it goes, the CT lets go of it.
	void useMesh(Mesh* mesh);
	/// Forgets the output once its taker deletes it.
	void watchOutput();
	/// The initial pose of every model structure, each with a centre.
	void makeInitialPoses(const ASCDeformation* registered);

	std::unique_ptr<CT::Mesh2D3DRegistrationAlgorithm> m_meshRegistration;
	std::unique_ptr<EvaluateLinearShapeModel> m_evaluation;
	SharedImageSet& m_xrayImages;
	AnatomicalStructureCollection& m_input;
	std::unique_ptr<AnatomicalStructureCollection> m_ownedOutput;
	AnatomicalStructureCollection* m_output = nullptr;
	std::unique_ptr<AnatomicalStructureCollection> m_ownedShapeModel;
	AnatomicalStructureCollection* m_shapeModel = nullptr;
	ASCDeformation m_initialPoses;
	/// One coefficient per optimised mode, and the mode indices they belong to.
	std::vector<double> m_coefficients;
	std::vector<int> m_modes;
	/// Shared with a run, which keeps it (and the optimiser) to the end of a search during which
	/// the host closed this registration.
	std::shared_ptr<ParameterOptimization> m_optimization;
	std::shared_ptr<Optimizer> m_optimizer;
	bool m_prepared = false;
	/// Whether the last `setup` made the current structure ready for cost evaluations.
	bool m_ready = false;
	/// The structure and mode count last reported, so that each set-up reports once.
	std::string m_reportedIdentifier;
	std::vector<int> m_reportedModes;
	std::optional<std::size_t> m_reportedCount;
	std::shared_ptr<SignalConnection> m_meshWatch;
	std::vector<StructureResult> m_results;
	/// What the host deleted first, for the errors; `m_input` is not to be touched once it is gone.
	std::optional<std::string> m_deleted;
	bool m_inputGone = false;
	/// A fit or a manual search runs: a receiver of its progress (a host handling events) may ask
	/// for another, which would move the parameters and the focus under the running search.
	bool m_running = false;
	/// True, with an error, while a run goes on.
	bool refuseNestedRun(const char* what) const;
	/// One search of `optimizer` on the structure set up. A focus moved meanwhile waits for its
	/// end: the search owns the parameters, whose count the set-up of another structure changes.
	Optimizer::Outcome searchCurrent(const std::shared_ptr<Optimizer>& optimizer, const DestructionWatch& watch, int& evaluations);
	/// Sets up the structure focused during the last search, if any.
	void takeUpMovedFocus();
	bool m_searching = false;
	bool m_focusMoved = false;
	/// The structure the last successful `setup` made ready: the one a search evaluates.
	std::string m_setupIdentifier;

	void watchInput(const Data& input, const std::string& what);

	/// Receivers of the progress and of what a fit announces may delete an input, and the host
	/// closes this registration then.
	DestructionNotice m_destruction;
};
}
