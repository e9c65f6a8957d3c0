// The board's one page: HTML, style and script in one text, served as it stands. The script
// follows /events (server-sent events, each a BoardJson document) and builds the table with DOM
// calls that set text, never markup, so no name or slot text can become part of the page.
#pragma once

// UTF-8, complete.
extern const char kBoardPage[];
