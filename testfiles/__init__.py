"""Files for the tests and the benchmarks, written from the formats' public descriptions:
Flash movies and Flash Player's saved objects. The standard library and NumPy only, and nothing
happens on import: the player's unit tests use them as the end-to-end tests and the benchmarks do.

    make_swf.py      a one-frame movie (a background and a square) and the SWF writer's parts
    swf_movies.py    the stage player's test movies: device text, a key, saves, loads, links, sound
    frame_movies.py  movies whose frames read their number from the screen (frames shown, not run)
    effect_movies.py a still movie for each filter and blend mode, and its picture by Flash's formulas
    abc.py           ActionScript 3 bytecode for a DoABC tag (an ActionScript 3 test movie's class)
    sol.py           a saved object (.sol), as Flash Player kept one

Each movie module also writes a movie from the command line, from the repository's root:
python3 -m testfiles.make_swf OUT.swf."""
