#pragma once
// What every QML engine of the controller's screens needs before it loads
// one: the module of the session surface and the "symbol" image provider
// that draws the screens' glyphs from the icon theme.

class QQmlEngine;

namespace vantrel {

// "image://symbol/<symbol>/<rrggbb>": the theme icon of the symbol, in that
// colour. The engine owns the provider.
void prepareControllerQml(QQmlEngine& engine);

}  // namespace vantrel
