# The rooms and what each may use, itself included: the whole graph, read by
# the include check (check_rooms.cmake) and by the link (he_room in
# CMakeLists.txt), so an include and a call obey the same rule. Rooms depend
# only downward; the feature rooms use the editor room and below, never each
# other, and only the app room names their commands.
set(HE_FEATURE_ROOMS view edit restructure search help)
set(HE_ROOMS screen terminal files editor ${HE_FEATURE_ROOMS} app)

set(allowed_screen screen)
set(allowed_terminal terminal screen)
set(allowed_files files)
set(allowed_editor editor screen files)
foreach(feature ${HE_FEATURE_ROOMS})
  set(allowed_${feature} ${feature} editor screen files)
endforeach()
set(allowed_app app editor screen files terminal ${HE_FEATURE_ROOMS})
