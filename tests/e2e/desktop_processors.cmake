# Read by CTest after the discovered end-to-end tests (see CMakeLists.txt):
# every test under mutter or KWin, on X11 or on Wayland, takes two
# processors where the run may use more than two (nproc: the processors
# this process may run on), so that -j N starts at most N / 2 of them; with
# one each, 15 at once loaded a 15-processor machine so far that cases of
# icewm and openbox failed now and then. On two processors one at a time
# would leave them idle half the time: two at once kept two loaded cores
# half busy (128 s of processor time in 128 s for their 139 tests), so
# there each takes one.
execute_process(COMMAND nproc OUTPUT_VARIABLE run_processors OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT run_processors MATCHES "^[0-9]+$" OR run_processors GREATER 2)
  foreach(discovered IN LISTS window_e2e_test_TESTS desktop_e2e_test_TESTS move_e2e_test_TESTS wayland_e2e_test_TESTS wayland_move_e2e_test_TESTS)
    if(discovered MATCHES "/(Mutter|Kwin)(_.*)?$")
      set_tests_properties("${discovered}" PROPERTIES PROCESSORS 2)
    endif()
  endforeach()
endif()

# Open under kwin_x11, and left out of the run until they are mended:
# - the first picture it shows of the window is black, the finished picture
#   following (KWin 5 and 6; the start-up picture is the window's background
#   from its map on, and the other window managers show it first);
# - KWin 5 (Debian 12) centres a window larger than the screen with its
#   title bar above the screen's top, where neither a drag nor the close box
#   can be reached, and keeps it there when the window moves itself back.
set(open_under_kwin
    "Desktops/VorrexWindow.ShowsTheFinishedStartUpPictureFirst/Kwin"
    "Desktops/VorrexWithoutSharedMemory.ShowsTheFinishedPictureFirstAndPlays/Kwin")
execute_process(COMMAND dpkg-query -W -f=\${Version} kwin-x11 OUTPUT_VARIABLE kwin_x11_version ERROR_QUIET)
if(kwin_x11_version MATCHES "^([0-9]+:)?5\\.")
  list(APPEND open_under_kwin "SmallScreen/VorrexOnASmallScreen.KeepsTheTitleBarOnTheScreenAndClosesAfterADragLeft/Kwin")
endif()
# Open under KWin 6's Wayland session (Debian 13 on): now and then it gives
# the pointer back to the window in the middle of a slow move, the button
# still held, and the title bar turns back from its moving colour before the
# release (the window itself goes on following the pointer).
execute_process(COMMAND dpkg-query -W -f=\${Version} kwin-wayland OUTPUT_VARIABLE kwin_wayland_version ERROR_QUIET)
if(kwin_wayland_version MATCHES "^([0-9]+:)?6\\.")
  list(APPEND open_under_kwin
       "TitleDrags/VorrexSlowDragOnWayland.MovesTheWindowByThePointersOffset/Kwin_Idle"
       "TitleDrags/VorrexSlowDragOnWayland.MovesTheWindowByThePointersOffset/Kwin_DuringAGame")
endif()
foreach(open IN LISTS open_under_kwin)
  foreach(suite IN ITEMS window_e2e_test desktop_e2e_test wayland_e2e_test)
    list(FIND ${suite}_TESTS "${open}" found)
    if(found GREATER -1)
      set_tests_properties("${open}" PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
endforeach()
