/*
 * Shows an affine matrix as text fields with a summary line and turns user input back into a
 * matrix. Field edits, paste and the reset, identity and invert buttons all end in `edit`, which
 * fits the matrix to the type flags, stores it, refreshes the display and emits `matrixChanged`;
 * `setMatrixSilent` stores and shows without these other steps. `m_matrix` keeps full precision
 * while the fields show six digits. Since a receiver may delete the widget, `m_announcing` tells
 * the destructor that an edit is still on the call stack.
 */
#include "host/lib/gui/TransformationMatrixWidget.h"

#include "host/core/Log.h"
#include "host/lib/gui/LocaleNumber.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/image/AffineInverse.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace Kestrion
{
namespace
{
// Used both to fill the fields and to detect in `fieldEdited` whether one was changed, so the two
// must share one format.
QString number(double value)
{
	return LocaleNumber::ungrouped().toString(value, 'g', 6);
}
}

TransformationMatrixWidget::TransformationMatrixWidget(const Eigen::Matrix4d& matrix, QWidget* parent, int convention,
	const QString& firstFrame, const QString& secondFrame, int typeFlags, int optionFlags)
	: QWidget(parent)
	, m_matrix(matrix)
	, m_resetMatrix(matrix)
	, m_convention(convention)
	, m_typeFlags(typeFlags)
	, m_optionFlags(optionFlags)
{
	auto* layout = new QVBoxLayout(this);
	// With the frames "World" and "Data", `SecondToFirst` gives the label "Data to World".
	const QString from = convention == SecondToFirst ? secondFrame : firstFrame;
	const QString to = convention == SecondToFirst ? firstFrame : secondFrame;
	layout->addWidget(new QLabel(tr("%1 to %2").arg(from, to), this));
	if (optionFlags & ShowMatrix)
	{
		auto* grid = new QGridLayout;
		for (int row = 0; row < 3; ++row)
			for (int column = 0; column < 4; ++column)
			{
				auto* field = new QLineEdit(this);
				field->setAlignment(Qt::AlignRight);
				m_fields[static_cast<std::size_t>(row * 4 + column)] = field;
				grid->addWidget(field, row, column);
				// This signal comes on Enter and also when the field loses the focus, so it may
				// arrive without any change to the text.
				connect(field, &QLineEdit::editingFinished, this, [this, row, column] { fieldEdited(row, column); });
			}
		layout->addLayout(grid);
	}
	if (optionFlags & (ShowTranslation | ShowRotation))
	{
		m_summary = new QLabel(this);
		layout->addWidget(m_summary);
	}
	auto* buttons = new QHBoxLayout;
	const auto addButton = [&](int flag, const QString& text, auto handler) {
		if (!(optionFlags & flag))
			return;
		auto* button = new QPushButton(text, this);
		connect(button, &QPushButton::clicked, this, handler);
		buttons->addWidget(button);
	};
	addButton(ResetButton, tr("Reset"), [this] { edit(m_resetMatrix); });
	addButton(IdentityButton, tr("Identity"), [this] { edit(Eigen::Matrix4d::Identity()); });
	// Copies the stored matrix rather than the rounded text of the fields.
	addButton(CopyButton, tr("Copy"), [this] { QApplication::clipboard()->setText(toText(m_matrix)); });
	addButton(PasteButton, tr("Paste"), [this] {
		Eigen::Matrix4d pasted;
		QString reason;
		if (fromText(QApplication::clipboard()->text(), pasted, &reason))
			edit(pasted);
		else
			Log::log(Log::Warning, "Lib.TransformationMatrixWidget", "Cannot paste the matrix: " + reason.toStdString());
	});
	addButton(InvertButton, tr("Invert"), [this] {
		Eigen::Matrix4d inverse;
		bool invertible = false;
		// An affine matrix is judged relative to its scale: an absolute floor on the determinant
		// refused placements scaled by 1e-4 and less.
		if (m_matrix.row(3) == Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0))
			invertible = invertAffineMatrix(m_matrix, inverse);
		else
			m_matrix.computeInverseWithCheck(inverse, invertible);
		if (invertible)
			edit(inverse);
		else
			Log::log(Log::Warning, "Lib.TransformationMatrixWidget", "Cannot invert the matrix: it is singular");
	});
	layout->addLayout(buttons);
	showMatrix(m_matrix);
}

TransformationMatrixWidget::~TransformationMatrixWidget()
{
	// Must come before the deferral: hiding a focused field can make it signal, and the handler
	// would run in a half-destroyed widget.
	QtHelpers::disconnectDescendants(*this);
	if (m_announcing)
		QtHelpers::deferChildWidgetDeletion(*this);
}

QLineEdit* TransformationMatrixWidget::field(int row, int column) const
{
	if (row < 0 || row > 2 || column < 0 || column > 3)
		return nullptr;
	return m_fields[static_cast<std::size_t>(row * 4 + column)];
}

void TransformationMatrixWidget::setMatrixSilent(const Eigen::Matrix4d& matrix)
{
	m_matrix = matrix;
	showMatrix(matrix);
}

void TransformationMatrixWidget::showMatrix(const Eigen::Matrix4d& matrix)
{
	for (int row = 0; row < 3; ++row)
		for (int column = 0; column < 4; ++column)
			if (QLineEdit* f = field(row, column))
			{
				const QSignalBlocker blocker(f);
				f->setText(number(matrix(row, column)));
			}
	if (!m_summary)
		return;
	QStringList parts;
	if (m_optionFlags & ShowTranslation)
		parts << tr("Translation: %1 %2 %3").arg(number(matrix(0, 3)), number(matrix(1, 3)), number(matrix(2, 3)));
	if (m_optionFlags & ShowRotation)
	{
		// The rotation of the polar decomposition, as angles about x, y and z in degrees.
		const Eigen::JacobiSVD<Eigen::Matrix3d> svd(matrix.topLeftCorner<3, 3>(), Eigen::ComputeFullU | Eigen::ComputeFullV);
		Eigen::Matrix3d rotation = svd.matrixU() * svd.matrixV().transpose();
		// Eigen's angles for the axes 0, 1, 2 satisfy rotation = Rx · Ry · Rz, in radians.
		const Eigen::Vector3d angles = rotation.eulerAngles(0, 1, 2) * 180.0 / M_PI;
		parts << tr("Rotation: %1 %2 %3").arg(number(angles.x()), number(angles.y()), number(angles.z()));
	}
	m_summary->setText(parts.join(QStringLiteral("   ")));
}

void TransformationMatrixWidget::edit(Eigen::Matrix4d matrix)
{
	if (!matrix.allFinite())
	{
		// Puts the stored values back into the fields; nothing is stored or emitted.
		showMatrix(m_matrix);
		return;
	}
	matrix.row(3) = Eigen::RowVector4d(0, 0, 0, 1);
	if (!(m_typeFlags & (Scaling | Shearing)))
	{
		// Rigid only: the nearest rotation.
		const Eigen::JacobiSVD<Eigen::Matrix3d> svd(matrix.topLeftCorner<3, 3>(), Eigen::ComputeFullU | Eigen::ComputeFullV);
		// Leaving out the singular values removes the stretching: a linear part of diag(2, 3, 4)
		// becomes the identity.
		Eigen::Matrix3d rotation = svd.matrixU() * svd.matrixV().transpose();
		// The product can be a reflection. Flipping the direction of the smallest singular value,
		// which Eigen sorts last, gives the nearest proper rotation: diag(3, 2, -1) first yields
		// diag(1, 1, -1), then the identity.
		if (rotation.determinant() < 0)
			rotation = svd.matrixU() * Eigen::Vector3d(1, 1, -1).asDiagonal() * svd.matrixV().transpose();
		matrix.topLeftCorner<3, 3>() = rotation;
	}
	// Stored and shown before the signal, so a receiver that asks for `matrix()` gets the new one.
	m_matrix = matrix;
	showMatrix(matrix);
	// A receiver may delete the widget.
	const QPointer<QWidget> alive(this);
	// A count, as a receiver may start another edit before this one returns. Once the widget is
	// gone, the member must not be touched, hence the check before the decrement.
	++m_announcing;
	emit matrixChanged(m_matrix);
	if (alive)
		--m_announcing;
}

void TransformationMatrixWidget::fieldEdited(int row, int column)
{
	// The field shows its value rounded: leaving it as shown is no edit, or the rounding would
	// replace the value.
	const QString text = field(row, column)->text();
	// A stored 0.123456789 is shown as 0.123457; leaving the field as it is ends here and keeps
	// all digits.
	if (text == number(m_matrix(row, column)))
		return;
	const std::optional<double> read = LocaleNumber::read(text);
	if (!read)
	{
		showMatrix(m_matrix);
		return;
	}
	const double value = *read;
	// Catches another spelling of the same number, such as "1.0" where "1" was shown.
	if (value == m_matrix(row, column))
		return;
	Eigen::Matrix4d matrix = m_matrix;
	matrix(row, column) = value;
	edit(matrix);
}

QString TransformationMatrixWidget::toText(const Eigen::Matrix4d& matrix)
{
	QStringList rows;
	for (int row = 0; row < 4; ++row)
	{
		QStringList values;
		// Seventeen significant digits restore the same double when read back. The decimal sign is
		// a point in any locale, as `fromText` expects.
		for (int column = 0; column < 4; ++column)
			values << QString::number(matrix(row, column), 'g', 17);
		rows << values.join(QLatin1Char(' '));
	}
	return rows.join(QLatin1Char('\n'));
}

bool TransformationMatrixWidget::fromText(const QString& text, Eigen::Matrix4d& matrix, QString* reason)
{
	const auto refuse = [reason](const QString& why) {
		if (reason)
			*reason = why;
		return false;
	};
	const QStringList parts = text.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
	if (parts.size() != 12 && parts.size() != 16)
		return refuse(QStringLiteral("the text holds %1 values where 12 or 16 are needed").arg(parts.size()));
	// Starting from the identity gives 12 values the last row 0 0 0 1. Only a text of 16 can
	// therefore fail the check of that row, so `parts[12]` to `parts[15]` exist for its message.
	Eigen::Matrix4d read = Eigen::Matrix4d::Identity();
	for (int i = 0; i < parts.size(); ++i)
	{
		bool ok = false;
		const double value = QLocale::c().toDouble(parts[i], &ok);
		if (!ok || !std::isfinite(value))
			return refuse(QStringLiteral("\"%1\" is no finite number").arg(parts[i]));
		read(i / 4, i % 4) = value;
	}
	// The matrix is affine: another last row would be replaced by the edit, and decimal commas
	// that split numbers into pieces end up there too.
	if (read.row(3) != Eigen::RowVector4d(0, 0, 0, 1))
		return refuse(QStringLiteral("the last row is %1 %2 %3 %4 where an affine matrix has 0 0 0 1")
						  .arg(parts[12], parts[13], parts[14], parts[15]));
	// Written only after all checks, so a refused text leaves the caller's matrix untouched.
	matrix = read;
	return true;
}
}
