#pragma once

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/AlignedBox.h"

#include <Eigen/Core>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class DataComponentList;
class SharedImageSet;

/// The concrete collection: an ordered list of owned structures, each kept with its matrix
/// relative to the collection, so that moving the collection can move its structures along.
/// Carries an `ASCDisplayOptions` component from its construction on (installed by the display
/// folder, which sits above this one).
///
/// A structure moved directly while held, also by a receiver while the collection moves, has its
/// relative matrix refreshed (the collection follows each structure's `signalMatrixChanged`), so
/// the next `setMatrix(M, true)` keeps it where it was put relative to the collection.
///
/// A structure never loses its world position to a singular collection matrix: while its relative
/// matrix cannot be derived it stays where it is, and the relative matrix is derived at the next
/// invertible matrix. Nor to a move that would place it where no matrix is finite (a far
/// structure scaled further, a collection matrix with a non-finite entry): it stays, with an
/// error, and keeps its relative matrix.
class GenericASC : public AnatomicalStructureCollection
{
public:
	explicit GenericASC(bool is2D = false);
	/// An empty collection whose bounds cover the image set's, even while it holds no structure.
	explicit GenericASC(SharedImageSet& images);
	~GenericASC() override;

	/// Adds the data components every new collection carries. The display options live above the
	/// structures, so their folder sets this when the module loads; null adds nothing.
	using ComponentInstaller = void (*)(DataComponentList& components);
	static void setComponentInstaller(ComponentInstaller installer);

	using AnatomicalStructure::bounds;

	/// "GenericASC".
	std::string identifier() const override;
	/// "kestrion.GenericASC".
	std::string serializationID() const override;
	/// "AnatomicalStructureCollection", with " with focus " and the focused structure's
	/// description when the focus names a structure.
	std::string describe() const override;
	std::unique_ptr<AnatomicalStructure> construct() const override;

	int numAnatomicalStructures() const override;
	/// Throws `std::out_of_range` ("Index" + index + "is out of range", no blanks: callers compare the text) outside 0 … count − 1.
	AnatomicalStructure& anatomicalStructure(int index) override;
	const AnatomicalStructure& anatomicalStructure(int index) const override;
	int anatomicalStructureIndex(const AnatomicalStructure* structure) const override;

	/// Appends the structure. A generic structure is renamed to `identifier`; any other type
	/// keeps its own identifier. Null is refused with an error and changes nothing. A receiver of
	/// the rename that deletes the collection ends the addition: the structure is deleted.
	void addAnatomicalStructure(const std::string& identifier, std::unique_ptr<AnatomicalStructure> structure);
	/// Appends the structure, converting any non-generic type into a generic structure with the
	/// same identifier, matrix, content (entries without a value stay without one) and attributes;
	/// a nested collection is kept as it is, with its structures. False (and nothing changed) for null;
	/// false, the structure deleted, when a receiver of the rename or of the conversion deletes
	/// the collection.
	bool addAnatomicalStructure(std::unique_ptr<AnatomicalStructure> structure) override;
	/// Removes and hands back the structure (announced as removed); null when not held.
	std::unique_ptr<AnatomicalStructure> takeAnatomicalStructure(AnatomicalStructure* structure) override;

	/// Moves the collection; with `moveStructures` the structures keep their place relative to
	/// the collection, otherwise they stay in the world. Emits `signalMatrixChanged` and the data
	/// transformation signal once each, after the structures are updated. A receiver that moves
	/// the collection again meanwhile ends this pass: the newer move places the structures.
	void setMatrix(const Eigen::Matrix4d& matrix, bool moveStructures);
	/// `setMatrix(matrix, true)`.
	void setMatrix(const Eigen::Matrix4d& matrix) override;
	/// `setMatrix(matrix, moveContent)`.
	void setMatrixToWorld(const Eigen::Matrix4d& matrix, bool moveContent) override;
	using Data::setMatrixToWorld;

	Kind kind() const override { return UnknownKind; }
	/// The stored box united with the collection's bounds.
	Geometry::AlignedBox bounds() const override;

	/// The relative matrix kept for that structure; identity when it is not held.
	Eigen::Matrix4d relativeMatrix(const AnatomicalStructure* structure) const;

protected:
	std::unique_ptr<AnatomicalStructure> cloneImpl() const override;

private:
	struct Entry
	{
		std::unique_ptr<AnatomicalStructure> structure;
		Eigen::Matrix4d relativeMatrix;
		/// Set while the collection matrix was singular when the relative matrix was due: the
		/// structure then keeps its world position until the matrix is invertible again.
		bool relativePending;
	};

	/// Renames a generic structure to `identifier` and appends it; false (the structure deleted)
	/// when a receiver of the rename deleted the collection.
	bool renameAndAppend(const std::string& identifier, std::unique_ptr<AnatomicalStructure> structure);
	void append(std::unique_ptr<AnatomicalStructure> structure);
	/// Derives the relative matrix against that collection matrix; false (and the entry left
	/// pending, its old matrix kept) when the matrix is singular.
	static bool deriveRelativeMatrix(Entry& entry, const Eigen::Matrix4d& collection);
	void refreshRelativeMatrix(const AnatomicalStructure* structure);
	/// The entry holding the structure, looked for at `hint` first; null when none does.
	Entry* findEntry(const AnatomicalStructure* structure, std::size_t hint);
	const Entry& entryAt(int index) const;

	// A deque, so that teardown can drop structures from the front in list order cheaply.
	std::deque<Entry> m_entries;
	Geometry::AlignedBox m_storedBounds;
	/// The structure that a move of the collection is placing now: its matrix signal leaves its
	/// relative matrix as it is.
	const AnatomicalStructure* m_structureBeingMoved = nullptr;
	/// Counts the moves begun, so that a move learns that a receiver began another meanwhile.
	std::uint64_t m_moves = 0;
};
}
