# Read by CTest after the discovered end-to-end tests (see CMakeLists.txt):
# every test under mutter (nested or headless) or KWin, on X11, Xwayland
# or Wayland, takes two processors where the run may use more than two (nproc: the processors
# this process may run on), so that -j N starts at most N / 2 of them; with
# one each, 15 at once loaded a 15-processor machine so far that cases of
# icewm and openbox failed now and then. On two processors one at a time
# would leave them idle half the time: two at once kept two loaded cores
# half busy (128 s of processor time in 128 s for their 139 tests), so
# there each takes one.
execute_process(COMMAND nproc OUTPUT_VARIABLE run_processors OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT run_processors MATCHES "^[0-9]+$" OR run_processors GREATER 2)
  foreach(discovered IN LISTS window_e2e_test_TESTS desktop_e2e_test_TESTS move_e2e_test_TESTS wayland_e2e_test_TESTS wayland_move_e2e_test_TESTS)
    if(discovered MATCHES "/(Mutter|Kwin|Gnome|GnomeXwayland)(_.*)?$")
      set_tests_properties("${discovered}" PROPERTIES PROCESSORS 2)
    endif()
  endforeach()
endif()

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
