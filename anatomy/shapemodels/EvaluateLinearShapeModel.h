#pragma once

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "host/core/DestructionWatch.h"
#include "host/core/EnumValues.h"
#include "host/core/Parameter.h"
#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class LinkSelection;

/// Turns coefficients into an instance of the focused structure of a linear shape model (see
/// LinearShapeModel.h): per mesh, the coefficient-weighted sum of the mode displacements, kept in
/// a held deformation whose linear part is a pose callers may set, and applied from the model
/// structure onto the structure of the same identifier in the output collection.
///
/// Without an output collection of its own the algorithm makes one, a clone of the model without
/// its modes, whose selection follows the model's. A change of the model's focus or selection
/// resets coefficients and pose.
class EvaluateLinearShapeModel : public Algorithm, public SignalReceiver
{
public:
	enum ScalingMode : int
	{
		/// Modes weigh as stored.
		Unscaled = 0,
		/// Mode i of mesh K is divided by max(1, its largest displacement norm), cached in the mode
		/// entry's attribute "max_displacment_mesh_deformation_" + K.
		MaxDisplacement = 1
	};

	/// The model and the output are not owned. When the model has no valid focus, its first
	/// structure with modes gets the focus, so that there is something to evaluate.
	EvaluateLinearShapeModel(AnatomicalStructureCollection& model, AnatomicalStructureCollection* output);
	~EvaluateLinearShapeModel() override;

	/// One or two collections, the first a shape model; the second, if any, is the output.
	static bool createCompatible(const DataList& data, Algorithm** algorithm);
	/// What `createCompatible` accepts, for people.
	static std::string inputsDescription();
	/// Evaluates an empty model of its own: shows the parameters without data.
	static std::unique_ptr<Algorithm> createSpecimen();
	/// What the model's focus selects; a model without one gets its first structure with modes.
	static std::string focusedStructureUse();

	/// Evaluates the focused structure. Status 0, or 1 with an error: nothing is changed when the
	/// model has no focused structure, a coefficient is not finite or the weighted modes are not, or
	/// an output given to it was deleted or has no structure of the focused identifier;
	/// the modes there are stay applied when there are more coefficients than modes, when a mode
	/// weighed other than 0 moves none of the structure's meshes (mesh parts that do not fit the
	/// mesh are skipped with a warning) or when the instance cannot be applied in full. A receiver of
	/// `signalDeformationComputed` that deletes the model or takes the structure out of it fails the
	/// evaluation before the output is changed. A cached scale that is not finite or below 1 is
	/// computed again. A receiver that deletes the algorithm ends the evaluation there.
	void compute() override;
	/// Empties "coefficients" and replaces the held deformation by the identity without parts.
	void reset();
	/// The output the algorithm made, while it still owns it.
	OwningDataList takeOutput() override;
	/// An output collection given to the algorithm is changed in place; one it made is handed out.
	Outcome outcome() const override;
	/// The output collection given to the algorithm, if any.
	DataList changedInputs() const override;
	/// The collection the algorithm made, while it still owns it.
	OwningDataList outputPrototypes() const override;
	/// After an evaluation given more coefficients than the structure has modes: how many were
	/// given and how many modes there are.
	std::vector<std::string> failureDetails() const override { return m_failureDetails; }

	AnatomicalStructureDeformation& deformation() { return m_deformation; }
	/// The output collection in use; null when there is none (or it was deleted).
	AnatomicalStructureCollection* result() const { return m_output; }
	/// The shape model; null once it is deleted, after which every evaluation fails.
	AnatomicalStructureCollection* shapeModel() const { return m_model; }

	/// max(|a|, |b|) vectors, a[k] + s·b[k], a missing element counting as zero.
	static std::vector<Eigen::Vector3d> addScaled(const std::vector<Eigen::Vector3d>& a, double s, const std::vector<Eigen::Vector3d>& b);

	/// Emitted at the end of every evaluation, before the output is changed.
	SignalImpl<0> signalDeformationComputed;

	Parameter<std::vector<double>> p_coefficients;
	Parameter<ScalingMode> p_scalingMode;

private:
	/// The scale of one mode's mesh: 1, or in scaling mode 1 the cached maximum or a new one, kept
	/// in `m_newScales` until `cacheNewScales`.
	double modeScale(AnatomicalStructure& structure, const std::string& modeKey, const std::string& meshKey);
	/// Adds one mode's displacements of every mesh, scaled, to the held deformation. False when a
	/// non-zero coefficient moved no mesh: every mesh part of the mode was skipped.
	bool addMode(AnatomicalStructure& structure, const std::string& modeKey, double coefficient);
	void watchOutput();
	/// Stores the new maxima in their mode entries. The store announces each: its receivers may
	/// change the model, so this runs once the instance is made. False when the model or the
	/// structure went meanwhile.
	bool cacheNewScales(AnatomicalStructure& structure);
	/// Whether the structure is still one of the model's (compared by address only).
	bool modelHolds(const AnatomicalStructure& structure) const;

	AnatomicalStructureCollection* m_model;
	std::unique_ptr<AnatomicalStructureCollection> m_ownedOutput;
	AnatomicalStructureCollection* m_output;
	const bool m_outputGiven;
	/// The model could not be copied into an output of its own: no run can succeed.
	bool m_outputUncopied = false;
	AnatomicalStructureDeformation m_deformation;
	std::unique_ptr<LinkSelection> m_link;
	std::vector<std::string> m_failureDetails;
	struct NewScale
	{
		std::string modeKey, attributeKey;
		double scale;
	};
	std::vector<NewScale> m_newScales;
	/// Tells a running evaluation that the algorithm went: a receiver of what it announces may delete
	/// it (the host closes an algorithm whose model or given output is deleted), and the evaluation
	/// then stops there.
	DestructionNotice m_destruction;
};
KESTRION_ENUM_VALUES(EvaluateLinearShapeModel::ScalingMode, EvaluateLinearShapeModel::Unscaled, EvaluateLinearShapeModel::MaxDisplacement)
KESTRION_ENUM_NAMES(EvaluateLinearShapeModel::ScalingMode, "Unscaled", "MaxDisplacement")
}
