/*
 * Gives bounds-checked access to a page's entities and a document's pages. Pages are held through
 * unique_ptr, so the references returned by AddPage survive later additions.
 */
#include "Platform/VectorPage.h"

#include "Platform/PlatformErrors.h"

const TvEntity& TvVectorialPage::GetEntity(int Index) const {
  if (Index < 0 || Index >= GetEntitiesCount()) RaiseListIndex(Index);
  return FEntities[static_cast<size_t>(Index)];
}

TvVectorialPage& TvVectorialDocument::AddPage() {
  FPages.push_back(std::make_unique<TvVectorialPage>());
  // The vector may reallocate, but the page object itself does not move.
  return *FPages.back();
}

TvVectorialPage& TvVectorialDocument::GetPage(int Index) {
  if (Index < 0 || Index >= GetPageCount()) RaiseListIndex(Index);
  return *FPages[static_cast<size_t>(Index)];
}

const TvVectorialPage& TvVectorialDocument::GetPage(int Index) const {
  if (Index < 0 || Index >= GetPageCount()) RaiseListIndex(Index);
  return *FPages[static_cast<size_t>(Index)];
}
