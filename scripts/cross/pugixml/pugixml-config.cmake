# pugixml of the arm64 multiarch package, its static library: the cross build links its
# programs statically (see aarch64-linux-gnu.cmake).
include(/usr/lib/aarch64-linux-gnu/cmake/pugixml/pugixml-targets.cmake)
set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)
