// The names of the player's addresses (its pages' paths and their query's
// names), as the program spells them: filled in when the script is served.
// The program writes a play's query; the pages read it here, by its names.
"use strict";

const kAddress = {/* the player's address */};

// The play `query` (a page's or frame's, "?..." or "") names: its token, the
// module's address and its folder, "" for each it does not name.
function playOf(query) {
  const names = new URLSearchParams(query);
  return {
    token: names.get(kAddress.play) || "",
    movie: names.get(kAddress.movie) || "",
    base: names.get(kAddress.base) || "",
  };
}
