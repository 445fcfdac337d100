#pragma once
// Rendering of a depiction into a Qt image; kept apart so that the molecule library itself
// does not need Qt.
#include "Molecule/UnitMolDraw.h"

class QImage;

// Fills the whole image white, then renders the depiction's page onto it at offset 0 and
// scale 1: one page unit is one pixel. Needs a running QGuiApplication for the labels.
void WriteToImage(const TMol2DVec& MolDraw, QImage& AImage);
