# Read by CTest after the discovered end-to-end tests (see CMakeLists.txt):
# every test under mutter (nested or headless) or KWin, on X11, XWayland or
# Wayland, takes two processors.
foreach(discovered IN LISTS window_e2e_test_TESTS desktop_e2e_test_TESTS move_e2e_test_TESTS wayland_e2e_test_TESTS wayland_move_e2e_test_TESTS)
  if(discovered MATCHES "/(Mutter|Kwin|Gnome|GnomeXwayland)(_.*)?$")
    set_tests_properties("${discovered}" PROPERTIES PROCESSORS 2)
  endif()
endforeach()

# Left out of the run, and why: KWin 5 (Debian 12) centres a window larger
# than the screen with its title bar above the screen's top, where neither a
# drag nor the close box can be reached, and keeps it there when the window
# moves itself back. KWin 6 keeps the title bar on the screen.
execute_process(COMMAND dpkg-query -W -f=\${Version} kwin-x11 OUTPUT_VARIABLE kwin_x11_version ERROR_QUIET)
if(kwin_x11_version MATCHES "^([0-9]+:)?5\\.")
  set(small_screen "SmallScreen/VorrexOnASmallScreen.KeepsTheTitleBarOnTheScreenAndClosesAfterADragLeft/Kwin")
  list(FIND desktop_e2e_test_TESTS "${small_screen}" found)
  if(found GREATER -1)
    set_tests_properties("${small_screen}" PROPERTIES DISABLED TRUE)
  endif()
endif()
