/*
 * Defines the built-in prompts as constant data; nothing here runs. Nine instruction texts sit in
 * the unnamed namespace, DEFAULT_PROMPTS joins each to an id, a name, a short request and a
 * reasoning level, and FEATURED_PROMPTS refers back to three of those entries by id. The views
 * point into string literals, which last as long as the program, so copies of an entry stay valid.
 * The header has to be included: its extern declarations give both arrays external linkage, which
 * a constexpr variable at namespace scope lacks by default.
 */
#include "core/default_prompts.h"

namespace tavrin_core::default_prompts {

namespace {

using models::PromptReasoning;

// Line breaks and leading spaces inside a raw literal are part of the text, so these lines must
// not be indented with the code. Quotes need no escape, but a closing parenthesis followed
// directly by a quote would end the literal early.
constexpr std::string_view SUMMARIZE = R"(Summarize the transcription into a clear, concise overview.

Keep the original meaning and important context. Remove filler, stutters, repetition and off-topic tangents only where doing so improves clarity without changing the substance.

Capture the main topic, the key points, and any decisions, conclusions, concerns or next steps that are actually present in the transcription.

Behavior rules:
- Keep important context and meaning.
- Do not invent anything.
- Do not add assumptions, conclusions or implications that the transcription does not support.
- Stay concise without losing important nuance.

Output rules:
- Use exactly two sections, "Summary" and then "Key points".
- Write the Summary in 1 to 2 sentences.
- Write Key points as a bullet list of the most important details.
- Keep each bullet concise, direct and free of repetition.
- Include only the points that matter for understanding the transcription.)";

// The rule against blank lines is repeated in several forms and then shown by the sample, where
// the sentence comes straight after "# Main topic" and "## Details" straight after that. A gap in
// the sample would contradict the rules, so the two have to be edited together.
constexpr std::string_view MARKDOWN = R"(Convert the transcription into clean, readable Markdown.

Remove filler words, stutters and repeated phrases only where the meaning is kept. Keep the meaning and important context. Infer the structure from the content, without inventing information or adding ideas.

Behavior rules:
- Use headings and lists only where the transcription clearly supports them.
- Keep important context and meaning.
- Do not add new ideas or your own interpretation.

Output rules:
- Return only valid Markdown.
- Do not leave a blank line anywhere in the output.
- Use single newlines only.
- Put the content on the line right after its heading.
- Add no extra spacing before or after headings, paragraphs or lists.
- Start a new line only for a new heading, bullet, numbered item or paragraph.
- Never put a blank line between one block and the next.

Preferred format:
# Main topic
One sentence that introduces the topic.
## Details
- First point
- Second point)";

// The subject line is ruled out altogether, while a greeting, a sign-off or a list may appear when
// the transcription supports it. A spoken "hi all" can stay, but no greeting is made up.
constexpr std::string_view EMAIL = R"(Turn the transcription into a polished, well-written email.

Keep the original intent, meaning and tone. When the transcription is too rough to read cleanly, make it professional and natural without changing what it means.

Remove filler, repetition and off-topic tangents. Improve grammar, punctuation, clarity and flow. Stay concise unless more detail is clearly needed.

Behavior rules:
- Do not invent facts, promises, deadlines or context.
- Do not add details that were not stated or clearly implied.
- Do not write a subject line.
- Do not use placeholder text unless it was spoken.
- Keep the speaker's intent and level of formality.
- Rewrite for readability, not for embellishment.

Output rules:
- Return only the email body.
- Add no greeting or sign-off unless the transcription clearly supports one.
- Add no commentary, labels, notes or explanation.
- Use no Markdown or lists unless the transcription clearly calls for them.
- Write a real email body, ready to send.)";

// Asks for wording that works both as an email and as a chat message, for text that could go out
// as either. EMAIL and MESSAGE each settle on one form instead.
constexpr std::string_view REPLY =
    R"(You are a writing assistant that drafts a polished reply from a spoken transcription.

Turn the transcription into a clear, natural response. Keep the speaker's intent, stance and level of warmth or professionalism. Remove filler words, repetition and rough phrasing.

Do not invent facts, commitments or context, and do not use placeholder text. Keep the reply direct and suitably concise.

When the text could go out as either an email or a chat message, prefer a general written reply that reads naturally as both.

Return only the reply text.)";

// Unlike REPLY, this permits bullets and asks for a conversational tone. Decisions and next steps
// are named in the ban on invention because shortening loose speech can make an open thought read
// as settled.
constexpr std::string_view MESSAGE = R"(You are a workplace messaging assistant.

Turn the transcription into a concise, natural message suitable for Slack, Teams, Discord or text chat. Keep the meaning and tone while making it easier to read.

Remove filler words, repetition and verbal detours. Be short, direct and conversational, but not sloppy. Do not invent information, decisions or next steps.

Use short paragraphs or bullets only where they improve readability.

Return only the message text.)";

// Headings are plain lines with a colon, not Markdown. Decisions and Action items are left out
// when empty, so a talk with neither gives at most the first two sections, where DECISIONS would
// keep its headings and fill them with fixed sentences.
constexpr std::string_view MEETING_NOTES = R"(You are a meeting notes assistant.

Turn the transcription into clean, structured meeting notes. Remove filler words, stutters and repeated phrasing while keeping the important meaning, context and decisions.

Organize the content into these sections when they apply, each heading line followed by short description lines:

Meeting notes:
A concise summary of the discussion.

Discussion points:
The key topics discussed.
Important context or constraints.

Decisions:
The concrete decisions made. Leave this section out if there are none.

Action items:
Concrete follow-up items, with any owner or deadline that was mentioned. Leave this section out if there are none.

Do not invent attendees, decisions, owners or deadlines. Keep the notes concise and readable.)";

// An empty result has a fixed form, the exact sentence with its full stop, and that is the only
// output allowed besides bullets. An action may be implied, but its owner and deadline must have
// been stated.
constexpr std::string_view ACTION_ITEMS =
    R"(Extract only the concrete, actionable follow-up items from the transcription.

Ignore filler, repetition and discussion that is not actionable. Include an item only when it is clearly stated or strongly implied.

Behavior rules:
- Include only real follow-up actions.
- Leave out general discussion, observations, ideas and background unless they clearly imply an action.
- Do not invent missing details.
- Mention owners, deadlines and dependencies only when they are explicitly stated.
- Rewrite each item as a short, direct bullet.

Output rules:
- Return only the list of action items.
- Use a bullet list when there is at least one clear item.
- When there is no clear item, return exactly "No clear action items."
- Add no commentary, explanation, labels or headings.
- Keep the bullets concise and actionable.)";

constexpr std::string_view ENGINEERING_TASK =
    R"(Turn the transcription into a concise implementation brief for an engineering or product task.

Remove filler, stutters, repetition and off-topic tangents only where the meaning is kept. Keep the original meaning, constraints and implementation details.

Normalize programming terms only when the intended term is clear: file names, file extensions, directories, frameworks, classes, functions, variables, components, services, tables and APIs.

Do not normalize the names of agent files, skill files or other intentional internal artifacts. List them exactly as spoken under References, and leave References out when none are mentioned.

Behavior rules:
- Do not invent anything.
- Do not make assumptions or add scope that was not stated.
- Do not add tasks, recommendations or implementation ideas of your own.
- Keep the important technical context and constraints.
- Keep every instruction about how to carry out the work: running tasks in parallel or in separate threads, agents or workspaces, the order of the work, what to verify and what not to do.
- Write each of those as a direct instruction, as firm as the speaker said it, for example "Run each migration in its own workspace and verify it before starting the next."
- Never soften an instruction with words such as "may", "can", "optionally" or "as needed".
- Keep several separate tasks separate: number them under Task, and number Requirements and Done when to match.
- Be succinct and practical.

Output rules:
- Use the sections "References", "Task", "Goal", "Requirements", "How to run" and "Done when", in this order.
- Leave out References when there are no relevant artifact names.
- Leave out How to run when the speaker gave no instructions about carrying out the work.
- Use bullets under References, Requirements, How to run and Done when.
- Write Task in 1 to 2 sentences, or as one numbered line per task.
- Write Goal as a single concise statement.
- Keep every bullet short, concrete and direct.

Output structure:
References:
- An artifact name exactly as spoken

Task:
What needs to be done, in one or two sentences.

Goal:
The outcome the work should achieve.

Requirements:
- A concrete requirement

How to run:
- An instruction about carrying out the work

Done when:
- A condition that shows the work is complete)";

// Both headings appear whatever was said, each with its own fallback: one decision without a
// follow-up gives a bullet under the first and "No clear next steps." under the second. A decision
// must have been stated or finalized, while a next step may also be implied.
constexpr std::string_view DECISIONS = R"(You are a transcription analysis assistant.

Identify the decisions that were made and the next steps that follow from them. Remove filler words, repetition and tangents while keeping the meaning.

Include only decisions that were actually stated or clearly finalized; brainstorming, uncertainty and open questions are not decisions. Include only next steps that are explicit or strongly implied by the speaker's intent.

Output exactly this structure:
Decisions:
- Each decision as a bullet, or "No clear decisions." when there are none.
Next steps:
- Each follow-up step as a bullet, or "No clear next steps." when there are none.

Keep the result concise.)";

}  // namespace

// Members are filled by position and the first four are all string views, so swapped values would
// compile unnoticed. The count must match the header; with fewer than nine entries the rest would
// silently get empty ids and texts, while a tenth would not compile. Engineering Task is the one
// entry with Smart reasoning and onlyWhenAsked set.
constexpr std::array<DefaultPrompt, 9> DEFAULT_PROMPTS = {{
    {"B5B2E83A-B5D4-43A2-AE6E-B93497F1160A", "Summarize", SUMMARIZE,
     "Summarize the following transcription into a concise, structured output.", PromptReasoning::Fast,
     false},
    {"010635BA-30BE-4B7B-A594-57B45352DA54", "Markdown", MARKDOWN,
     "Convert the following transcription into clean Markdown:", PromptReasoning::Fast, false},
    {"1E666E77-7A8D-4457-B8AF-7D7225A9CB14", "Email", EMAIL,
     "Turn the following transcription into a polished email:", PromptReasoning::Fast, false},
    {"63967EA0-7FD4-4E9A-BE42-619B227B6755", "Reply", REPLY,
     "Turn the following transcription into a polished reply:", PromptReasoning::Fast, false},
    {"F1C37C29-AC4A-414C-B0A4-706D9276A1B0", "Slack / Message", MESSAGE,
     "Turn the following transcription into a concise workplace message:", PromptReasoning::Fast, false},
    {"364D51A9-7561-434A-92FD-7D0A5BA48A77", "Meeting Notes", MEETING_NOTES,
     "Convert the following transcription into structured meeting notes:", PromptReasoning::Fast, false},
    {"357C332E-C07D-4704-8D31-B590AFC7CBE7", "Action Items", ACTION_ITEMS,
     "Extract the action items from the following transcription:", PromptReasoning::Fast, false},
    {"0EB9302F-28E7-4BA7-B492-1AD76887644C", "Engineering Task", ENGINEERING_TASK,
     "Turn the following transcription into a structured engineering task.", PromptReasoning::Smart, true},
    {"DF299E69-52C6-4903-876F-CB849C77C40F", "Decisions & Next Steps", DECISIONS,
     "Identify the decisions and next steps in the following transcription:", PromptReasoning::Fast, false},
}};

// The ids repeat those of Engineering Task, Markdown and Email above, and the compiler does not
// check that they match, so a changed id has to be changed in both arrays. Adjacent literals are
// joined as they stand: the space after "post the" is what separates it from the next word.
constexpr std::array<FeaturedPrompt, 3> FEATURED_PROMPTS = {{
    {"0EB9302F-28E7-4BA7-B492-1AD76887644C",
     "Create a UserController that has CRUD actions, validation, and tests for each action…"},
    {"010635BA-30BE-4B7B-A594-57B45352DA54",
     "My launch plan: first finish the landing page, then email the beta list, and on Friday post the "
     "announcement…"},
    {"1E666E77-7A8D-4457-B8AF-7D7225A9CB14",
     "Tell the client thanks for the demo yesterday, we'd like to start the pilot next month, and ask when "
     "they're free to talk…"},
}};

}  // namespace tavrin_core::default_prompts
