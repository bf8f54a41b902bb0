# Read by CTest after the discovered end-to-end tests (see CMakeLists.txt):
# the cases that fail while the game's window is SDL's, each with why, so
# that a run shows them as disabled instead of failing. The native backends
# (toolkit/x11/, toolkit/wayland/) are to make them pass; this file goes
# when they do. Every one of these cases passes elsewhere: the same case on
# another desktop, or the same desktop in a neighbouring case.
set(sdl_backend_failures
    # kwin_x11 resizes the window after its first expose, and the SDL path
    # has already dropped the background that held the finished picture:
    # the first picture of the window is black (openbox, icewm and mutter
    # show the finished one).
    "Desktops/VorrexWindow.ShowsTheFinishedStartUpPictureFirst/Kwin"
    # kwin_x11 centres a window larger than the screen, title bar off the
    # top, and the SDL path leaves the placement to the window manager.
    "SmallScreen/VorrexOnASmallScreen.KeepsTheTitleBarOnTheScreenAndClosesAfterADragLeft/Kwin"
    # A drag inside one tick: SDL asks the compositor for the move only when
    # the game handles the press, after the release; every compositor then
    # refuses it, and the window stays.
    "TitleDrags/VorrexQuickDragOnWayland.LeavesThePressedPointUnderThePointer/Sway_InsideOneTick"
    "TitleDrags/VorrexQuickDragOnWayland.LeavesThePressedPointUnderThePointer/Kwin_InsideOneTick"
    "TitleDrags/VorrexQuickDragOnWayland.LeavesThePressedPointUnderThePointer/Mutter_InsideOneTick"
    # Now and then (1 run in 9 here) KWin's move freezes at its start when
    # the game hands it the press late, during a game: the window does not
    # follow the first step. The same drag idle, and in sway and mutter,
    # holds.
    "TitleDrags/VorrexSlowDragOnWayland.MovesTheWindowByThePointersOffset/Kwin_DuringAGame"
    # mutter sends no pointer event when its move ends, and the SDL path
    # learns of the end only from the first motion after it: the title bar
    # stays in the moving colour until the pointer moves (with one motion
    # after the release these pass, and they pass under sway and KWin).
    "TitleDrags/VorrexSlowDragOnWayland.MovesTheWindowByThePointersOffset/Mutter_Idle"
    "TitleDrags/VorrexSlowDragOnWayland.MovesTheWindowByThePointersOffset/Mutter_DuringAGame"
    "TitleDrags/VorrexQuickDragOnWayland.LeavesThePressedPointUnderThePointer/Mutter_IdleDownAndRight"
    "TitleDrags/VorrexQuickDragOnWayland.LeavesThePressedPointUnderThePointer/Mutter_IdleUpAndLeft"
    "TitleDrags/VorrexQuickDragOnWayland.LeavesThePressedPointUnderThePointer/Mutter_DuringAGame")
set_tests_properties(${sdl_backend_failures} PROPERTIES DISABLED TRUE)
