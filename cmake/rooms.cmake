# The rooms and what each may use, itself included: the whole graph, read by
# the include check (check_rooms.cmake) and by the link (he_room in
# CMakeLists.txt), so an include and a call obey the same rule. Rooms depend
# only downward; the feature rooms use the editor room and below, never each
# other, and only the app room names their commands.
set(HE_FEATURE_ROOMS view edit restructure search help)
set(HE_ROOMS base screen terminal files editor ${HE_FEATURE_ROOMS} app)

# base holds what every room may use (the one result type), and nothing else.
set(allowed_base base)
set(allowed_screen screen base)
set(allowed_terminal terminal screen base)
set(allowed_files files base)
set(allowed_editor editor screen files base)
foreach(feature ${HE_FEATURE_ROOMS})
  set(allowed_${feature} ${feature} editor screen files base)
endforeach()
set(allowed_app app editor screen files terminal base ${HE_FEATURE_ROOMS})
