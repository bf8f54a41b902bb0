# Read by CTest after the discovered end-to-end tests (see CMakeLists.txt):
# every test under mutter or KWin, on X11 or on Wayland, takes two processors.
foreach(discovered IN LISTS window_e2e_test_TESTS desktop_e2e_test_TESTS move_e2e_test_TESTS wayland_e2e_test_TESTS wayland_move_e2e_test_TESTS)
  if(discovered MATCHES "/(Mutter|Kwin)(_.*)?$")
    set_tests_properties("${discovered}" PROPERTIES PROCESSORS 2)
  endif()
endforeach()

# Open under kwin_x11, and left out of the run until they are mended: the
# first picture it shows is black (KWin's own compositing of the window's
# first frame, not yet understood), a doubled window's picture stays black at
# its corner, and on a screen smaller than the window KWin centres it with
# its title bar above the screen's top, where neither a drag nor the close
# box can be reached.
foreach(open_under_kwin
    "Desktops/VorrexWindow.ShowsTheFinishedStartUpPictureFirst/Kwin"
    "Desktops/VorrexWithoutSharedMemory.ShowsTheFinishedPictureFirstAndPlays/Kwin"
    "Scales/VorrexOnAScaledDesktop.ShowsEveryPixelAsABlockAndTakesPressesWhereTheyShow/Kwin_XftDpi192"
    "SmallScreen/VorrexOnASmallScreen.KeepsTheTitleBarOnTheScreenAndClosesAfterADragLeft/Kwin")
  list(FIND window_e2e_test_TESTS "${open_under_kwin}" in_window)
  list(FIND desktop_e2e_test_TESTS "${open_under_kwin}" in_desktop)
  if(in_window GREATER -1 OR in_desktop GREATER -1)
    set_tests_properties("${open_under_kwin}" PROPERTIES DISABLED TRUE)
  endif()
endforeach()
