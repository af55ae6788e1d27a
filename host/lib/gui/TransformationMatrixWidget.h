#pragma once

#include <Eigen/Core>

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;

namespace Kestrion
{
/// An editor of a 4×4 affine matrix between two named frames: the upper three rows as a grid of
/// fields, a line with the translation and the rotation angles, and buttons to reset, clear,
/// copy, paste and invert. A user edit emits `matrixChanged`; `setMatrixSilent` only shows.
class TransformationMatrixWidget : public QWidget
{
	Q_OBJECT

public:
	/// How the matrix relates the two labelled frames.
	enum Convention
	{
		FirstToSecond = 0,  ///< maps coordinates of the first frame into the second
		SecondToFirst = 1   ///< maps coordinates of the second frame into the first ("World", "Data": data to world)
	};
	/// Which matrices an edit may produce; together (7) any affine matrix.
	enum TypeFlag
	{
		Rigid = 1,     ///< rotation and translation
		Scaling = 2,   ///< scaling along the axes
		Shearing = 4,  ///< everything else linear
		Affine = Rigid | Scaling | Shearing
	};
	/// Which parts are shown; together (255) all of them.
	enum OptionFlag
	{
		ShowMatrix = 1,
		ShowTranslation = 2,
		ShowRotation = 4,
		ResetButton = 8,
		IdentityButton = 16,
		CopyButton = 32,
		PasteButton = 64,
		InvertButton = 128,
		AllOptions = 255
	};

	TransformationMatrixWidget(const Eigen::Matrix4d& matrix, QWidget* parent, int convention, const QString& firstFrame,
		const QString& secondFrame, int typeFlags, int optionFlags);
	~TransformationMatrixWidget() override;

	const Eigen::Matrix4d& matrix() const { return m_matrix; }
	/// Shows the matrix without emitting `matrixChanged`.
	void setMatrixSilent(const Eigen::Matrix4d& matrix);
	/// The matrix the reset button returns to; the constructor's matrix until set.
	void setResetMatrix(const Eigen::Matrix4d& matrix) { m_resetMatrix = matrix; }
	const Eigen::Matrix4d& resetMatrix() const { return m_resetMatrix; }

	int convention() const { return m_convention; }
	int typeFlags() const { return m_typeFlags; }
	int optionFlags() const { return m_optionFlags; }
	/// The field of row `row` (0 … 2) and column `column` (0 … 3); null when the grid is hidden.
	QLineEdit* field(int row, int column) const;
	QLabel* summary() const { return m_summary; }

	/// The matrix as text: four rows of four numbers, blank-separated.
	static QString toText(const Eigen::Matrix4d& matrix);
	/// Reads `toText`'s form (commas, semicolons and line breaks also separate; 12 numbers give the
	/// upper three rows). False, with the reason in `reason` when given, for anything else, a
	/// non-finite number or a last row other than 0 0 0 1; the paste button then logs the reason
	/// and leaves the matrix as it was.
	static bool fromText(const QString& text, Eigen::Matrix4d& matrix, QString* reason = nullptr);

signals:
	void matrixChanged(const Eigen::Matrix4d& matrix);

private:
	void showMatrix(const Eigen::Matrix4d& matrix);
	/// A user edit: made to fit the type flags, shown, announced.
	void edit(Eigen::Matrix4d matrix);
	void fieldEdited(int row, int column);

	Eigen::Matrix4d m_matrix;
	Eigen::Matrix4d m_resetMatrix;
	int m_convention;
	int m_typeFlags;
	int m_optionFlags;
	std::array<QLineEdit*, 12> m_fields{};
	QLabel* m_summary = nullptr;
	/// Edits being announced: a receiver that deletes the widget must leave it the fields.
	int m_announcing = 0;
};
}
