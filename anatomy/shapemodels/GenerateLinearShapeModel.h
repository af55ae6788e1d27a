#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/FilesystemPath.h"
#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;

/// Builds a linear shape model (see LinearShapeModel.h) from a mean-shape collection and a folder
/// of sample ".kvx" files: registers the mean shape onto each sample, stacks the per-vertex
/// displacements of every (structure, mesh) into one matrix, centres it and keeps its leading
/// principal modes on a clone of the mean shape named "PCA". Optionally moves the mean shape
/// towards the samples first (`computeMeanShape`), in place.
class GenerateLinearShapeModel : public Algorithm, public SignalReceiver
{
public:
	/// Null logs "No mean shape provided" and sets status 1. The mean shape is not owned but
	/// watched: once it is deleted, a run or a mean update fails with an error saying so.
	explicit GenerateLinearShapeModel(AnatomicalStructureCollection* meanShape);
	~GenerateLinearShapeModel() override;

	/// Exactly one collection.
	static bool createCompatible(const DataList& data, Algorithm** algorithm);
	/// What `createCompatible` accepts, for people.
	static std::string inputsDescription();
	/// Generates from an empty mean shape of its own: shows the parameters without data.
	static std::unique_ptr<Algorithm> createSpecimen();

	/// Fails, with the mean shape and the output as they were, when a sample cannot be read or
	/// registered, the mean update fails, no mesh gets enough samples, no mesh varies across the
	/// samples, memory runs out or the run is cancelled. Refused, with an error and nothing changed, while a
	/// generation or a mean update of this algorithm runs (a receiver of its progress asked).
	/// A sample mesh the registration leaves without displacements (shaped like the mean's up to
	/// the linear parts) is a sample of no displacement; a structure or mesh the sample lacks is none.
	void compute() override;
	/// The output collection while the algorithm still owns it.
	OwningDataList takeOutput() override;
	/// An empty collection of the mean shape's type, which the model is a copy of.
	OwningDataList outputPrototypes() const override;

	/// Moves the mean shape towards the samples in "meanUpdateNumBatches" damped batch averages,
	/// every batch drawn alike (a batch size of 0 takes one sample, a negative one every sample).
	/// 0 on success (also with no batch at all), 1 for a step size outside [0, 1] or a negative
	/// batch count, and for a sample that cannot be read or registered, a batch that cannot move
	/// the mean shape or a cancel; the mean shape is put back as it was then. 1 with an error, and
	/// nothing moved, while a generation or a mean update of this algorithm runs.
	int computeMeanShape();
	/// A clone of the current mean shape; null without one.
	std::unique_ptr<AnatomicalStructureCollection> getMeanShape() const;
	/// The model collection: owned until taken, still written by later runs afterwards; once the
	/// taker deletes it, the next run starts a fresh clone. Null without a mean shape.
	AnatomicalStructureCollection* output() const { return m_outputCollection; }

	/// The ".kvx" files of the folder (extension exactly "kvx"), byte-wise by name; empty with an
	/// error when the folder is missing or holds none.
	std::vector<Filesystem::Path> listInputFiles(const std::string& directory) const;
	/// The objects of a file when one of them is a collection; nothing (error logged) otherwise.
	std::optional<OwningDataList> loadCollection(const Filesystem::Path& path) const;

	Parameter<int> p_numInputs;
	Parameter<int> p_numPCAValues;
	Parameter<std::string> p_inputDirectory;
	Parameter<bool> p_updateMeanShape;
	Parameter<int> p_meanUpdateBatchSize;
	Parameter<int> p_meanUpdateNumBatches;
	Parameter<double> p_meanUpdateStepSize;

	/// Messages of the generation and the mean update as such carry no category; those this
	/// system adds name the class.
	static void logModelMessage(int level, const std::string& text);
	static void logOwnMessage(int level, const std::string& text);

protected:
	/// Up to "meanUpdateBatchSize" samples (0 still gives one, a negative size sets no limit) in an order shuffled by a generator seeded with 42
	/// anew on every call, so that every batch of an update, and of any run on the same folder,
	/// is the same; samples keep only structures of the mean shape with a closed mesh and need
	/// two of them (a sample without is skipped with a warning). Nothing when a file cannot be
	/// read (error logged).
	std::optional<std::vector<std::unique_ptr<AnatomicalStructureCollection>>> getRandomDataBatch() const;

private:
	/// The ".kvx" files of the folder by name, without messages.
	static std::vector<Filesystem::Path> scanSampleFiles(const std::string& directory);
	/// Replaces the output by a fresh clone of the mean shape named "PCA". False, with the output
	/// left as it was, when there is no mean shape or it cannot be copied.
	bool resetOutput();
	/// The mean update of `computeMeanShape`, for a run already marked; a failure leaves the
	/// batches applied before it for the caller to put back.
	int updateMeanShape();
	/// True, with an error naming what was asked for, while a run goes on: the running one owns
	/// the mean shape and the model, and puts the mean back over whatever a nested run made.
	bool refuseNestedRun(const char* what) const;
	/// The work of `compute`, which may run out of memory; `meanBefore` gets the mean shape as it
	/// was before the mean update, when one runs.
	void generate(const DestructionWatch& watch, std::unique_ptr<AnatomicalStructureCollection>& meanBefore);
	/// Writes `before`, a clone taken before the mean update, back into the mean shape.
	void restoreMeanShape(const AnatomicalStructureCollection& before);
	/// The modes of one (structure, mesh).
	struct MeshModes
	{
		std::string identifier;
		std::string meshKey;
		/// One column per mode: the singular vector scaled by its singular value.
		Eigen::MatrixXd modes;
		Eigen::VectorXd singularValues;
	};
	/// Centres one (structure, mesh) matrix of sample displacements (overwritten) and keeps its
	/// leading modes, leaving out those along which the samples do not vary (with a warning).
	MeshModes decomposeModes(const std::string& identifier, const std::string& meshKey, Eigen::Ref<Eigen::MatrixXd> matrix) const;
	/// Why the output cannot take these modes (no such structure or mesh, or a mesh of another
	/// vertex count), as a warning text; empty when it can.
	std::string outputMismatch(const MeshModes& modes) const;
	/// Writes the modes of one (structure, mesh) into the output, when it can take them. False when
	/// a receiver of the entries deleted the output meanwhile.
	bool writeModes(const MeshModes& modes, std::vector<std::string>& writtenKeys);
	/// Whether the structure is still one of the output's (compared by address only).
	bool outputHolds(const AnatomicalStructure* structure) const;

	std::unique_ptr<AnatomicalStructureCollection> m_output;
	AnatomicalStructureCollection* m_outputCollection = nullptr;
	/// Null once the mean shape is gone.
	AnatomicalStructureCollection* m_meanShape;
	bool m_meanShapeDeleted = false;
	/// The last `computeMeanShape` stopped at a cancel (which is no failure to report).
	bool m_meanUpdateCanceled = false;
	/// A generation or a mean update runs.
	bool m_running = false;
	/// Tells a running generation that the algorithm went: the host closes it when its mean shape is
	/// deleted, also during a run, which then ends there.
	DestructionNotice m_destruction;
};
}
