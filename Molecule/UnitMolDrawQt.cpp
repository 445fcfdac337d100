/*
 * Renders a depiction by passing its page to the page renderer.
 */
#include "Molecule/UnitMolDrawQt.h"

#include <QImage>

#include "Platform/qt/VectorPageRender.h"

void WriteToImage(const TMol2DVec& MolDraw, QImage& AImage) { WriteToImage(MolDraw.VMolPage(), AImage); }
