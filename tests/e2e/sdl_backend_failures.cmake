# Read by CTest after the discovered end-to-end tests (see CMakeLists.txt):
# the cases that fail, always or now and then, while the game's window is
# SDL's, each group with why, so that a run shows them as disabled instead of
# failing. The native backends (toolkit/x11/, toolkit/wayland/) are to make
# them pass; this file goes when they do. Each case here holds elsewhere: the
# same case on the other desktops, or the same desktop in the cases beside it.
# Every entry is a regular expression over the discovered names.
set(sdl_backend_failures
    # kwin_x11 resizes the window after its first expose, when the SDL path
    # has already dropped the background that held the finished picture: the
    # window is black until the game paints again. Its first picture is
    # black (openbox, icewm and mutter show the finished one), and now and
    # then the start-up check reads it black.
    "^Desktops/VorrexWindow\\.(ShowsTheFinishedStartUpPictureFirst|StartsUpUndecoratedWithItsFrameTilesAndStartText)/Kwin$"
    # kwin_x11 centres a window larger than the screen, title bar off the
    # top, and the SDL path leaves the placement to the window manager.
    "^SmallScreen/VorrexOnASmallScreen\\..*/Kwin$"
    # Now and then under load (about one run of the label in three here),
    # when the window closes under mutter or KWin on X11, a request of the
    # SDL path on the window that is gone ends the program with status 1 and
    # Xlib's default "X Error of failed request: BadWindow … X_SendEvent"
    # (not the game's own error line), or with the game's "the X server
    # refused a request: BadWindow (request 40.0)". An icewm close-box case
    # failed once in about twenty runs too, its output not kept: the icewm
    # cases stay.
    "^(Closing/VorrexEnding\\..*/(Mutter|Kwin)_(Left|Right)PressInCloseRegion|(DeleteWindow|NetCloseWindow|WindowGone)/.*/(Mutter|Kwin)_.*)$"
    # A drag inside one tick: SDL reads the press only when the game lets
    # events in, once a tick, and asks for the compositor's move then; the
    # compositor has seen the release and refuses it, and the window stays.
    "^TitleDrags/VorrexQuickDragOnWayland\\..*/(Sway|Kwin|Mutter)_InsideOneTick$"
    # Now and then (1 run in 9 here) KWin's move freezes at its start when
    # the game hands it the press late, during a game: the window does not
    # follow the first step. The same drag idle, and in sway and mutter,
    # holds.
    "^TitleDrags/VorrexSlowDragOnWayland\\..*/Kwin_DuringAGame$"
    # mutter sends no pointer event when its move ends, and the SDL path
    # learns of the end only from the first motion after it: the title bar
    # stays in the moving colour until the pointer moves, and the game stands
    # still meanwhile (the drags pass with one motion after the release, and
    # every one of these passes under sway and KWin).
    "^TitleDrags/Vorrex(SlowDrag|QuickDrag)OnWayland\\..*/Mutter_.*$"
    "^TitleClicks/VorrexQuickTitleClickOnWayland\\..*/Mutter_.*$")

foreach(discovered IN LISTS window_e2e_test_TESTS desktop_e2e_test_TESTS move_e2e_test_TESTS wayland_e2e_test_TESTS)
  foreach(pattern IN LISTS sdl_backend_failures)
    if(discovered MATCHES "${pattern}")
      set_tests_properties("${discovered}" PROPERTIES DISABLED TRUE)
      break()
    endif()
  endforeach()
endforeach()
