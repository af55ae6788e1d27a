#pragma once

#include "host/ml/DataItem.h"

#include <memory>
#include <string>

namespace Kestrion::ML
{
/// What a model is asked to predict.
enum class PredictionOutput : int
{
	Unknown = 0,
	/// An image set under the output field "Prediction".
	Image = 1
};

/// A model ready to predict, built by an in-process engine from a model file.
///
/// A model file is a short text whose first word names the engine, followed by the engine's
/// settings as key=value words ("gaussian sigma=2"). Model paths come from other modules, so
/// `create` reads only regular files below the configured model root (see ModelPath.h), never a
/// shared library, and never loads code: the engine must already be registered in this process.
class MachineLearningModel
{
public:
	virtual ~MachineLearningModel();

	/// The model described by the file at `path`; null, with the reason logged (category
	/// "ML.MachineLearningModel"), for a path outside the model root, a file that is not a model
	/// file, an engine that is not registered, or settings the engine refuses.
	static std::unique_ptr<MachineLearningModel> create(std::string path, PredictionOutput output);
	/// The same for a file chosen as a model of `engine`: a file whose first word names another
	/// engine is refused, so that the text of a file cannot hand it to an engine it was not given to.
	static std::unique_ptr<MachineLearningModel> create(std::string path, PredictionOutput output, const std::string& engine);

	/// Runs the model on one item. A model that cannot use the item logs why and returns an item
	/// without its prediction field.
	virtual DataItem predict(const DataItem& input) = 0;
};
}
